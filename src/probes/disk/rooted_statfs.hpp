#pragma once

#include <sys/vfs.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace orbisk::probes::disk {

/// statfs of the host's mount points where the host's / is mounted elsewhere (host_root, in a
/// container): a mount point names the same path below that folder, resolved as if the folder
/// were /, so neither ".." nor a symbolic link (absolute or relative) leads out of it. The
/// folder is held open from the start; the figures are those of what is mounted there.
class RootedStatfs {
 public:
  /// Opens the folder. Errors: "host_root: <path>: <reason>" when it cannot be opened or is not a
  /// directory.
  static Result<std::shared_ptr<const RootedStatfs>> Open(const std::string& path);

  RootedStatfs(const RootedStatfs&) = delete;
  RootedStatfs& operator=(const RootedStatfs&) = delete;
  ~RootedStatfs();

  /// statfs of `path`, a path of the host, below the folder: 0, or -1 with errno set. Where the
  /// kernel cannot resolve below a folder (before Linux 5.6, or a container's filter refusing the
  /// call), each element is opened in turn without following links, and a symbolic link on the
  /// way fails with ELOOP.
  int Statfs(const char* path, struct ::statfs* out) const;

  const std::string& path() const { return path_; }

 private:
  RootedStatfs(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_;
  mutable std::atomic<bool> resolve_in_root_{true};  // false once the kernel refused openat2
};

}  // namespace orbisk::probes::disk
