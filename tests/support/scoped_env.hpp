#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace orbisk::testing {

/// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// The fixture tree of one scenario: tests/fixtures/<scenario>.
inline std::string FixturePath(const std::string& scenario) {
  return std::string(ORBISK_FIXTURES_DIR) + "/" + scenario;
}

}  // namespace orbisk::testing
