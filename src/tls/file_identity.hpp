#pragma once

#include <string>
#include <vector>

namespace orbisk::tls {

/// What tells a file's version apart without reading it: the status of the path with symbolic
/// links followed (device, inode, size, modification and change times), or the error of that
/// status query. A certbot renewal moves the symbolic links to new files, a Kubernetes Secret
/// update moves the "..data" link to a new directory, an atomic rename puts a new inode in
/// place, and a write in place changes the times: each gives another identity.
class FileIdentity {
 public:
  /// The identities of `paths`, in order. Blocking (status queries): never on an I/O thread.
  static FileIdentity Of(const std::vector<std::string>& paths);

  bool operator==(const FileIdentity&) const = default;

 private:
  struct Entry {
    int error = 0;
    unsigned long long device = 0, inode = 0;
    long long size = 0, mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries_;
};

}  // namespace orbisk::tls
