#pragma once

#include <dirent.h>

namespace orbisk::probes {

/// An open directory stream, closed when the handle goes away.
class OpenDir {
 public:
  explicit OpenDir(DIR* dir) : dir_(dir) {}
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  ~OpenDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace orbisk::probes
