#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace orbisk::testing {

/// A temporary folder removed with everything in it when the object goes away. Files whose bytes
/// matter exactly (no final newline, CR LF, binary) are written here by the tests.
class TempTree {
 public:
  TempTree() {
    std::string templ = (std::filesystem::temp_directory_path() / "orbisk-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  /// Writes `bytes` to root/relative, creating the folders on the way.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    return p.string();
  }

  std::string Mkdir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
    return path(relative);
  }

  std::string Symlink(const std::string& target, const std::string& relative) const {
    std::filesystem::path p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p.string();
  }

  /// Replaces root/relative atomically (write a new file, rename it over the old one).
  void Replace(const std::string& relative, const std::string& bytes) const {
    std::string tmp = Write(relative + ".tmp-replace", bytes);
    std::filesystem::rename(tmp, path(relative));
  }

 private:
  std::string root_;
};

}  // namespace orbisk::testing
