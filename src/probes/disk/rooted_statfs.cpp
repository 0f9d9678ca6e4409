/*
 * Holds one folder open as an O_PATH descriptor and answers each query by opening the path
 * relative to it, then calling fstatfs on what was opened. Statfs first lets the kernel confine
 * the lookup through openat2; after ENOSYS or EPERM it clears a flag and walks the path itself, as
 * later calls on the same object then do at once. That flag is the one member that changes after
 * construction, and it is atomic, so const calls may overlap.
 */
#include "probes/disk/rooted_statfs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "probes/common/host_paths.hpp"
#include "probes/common/unique_fd.hpp"
#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk {
namespace {

using common::UniqueFd;

// A rename under the folder while ".." was resolved: the kernel asks to try again.
constexpr int kResolveTries = 3;

int OpenInRoot(int root_fd, const char* path) {
  struct ::open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  // When every try meets EAGAIN, that errno is what Statfs returns with; it does not count as a
  // refusal, so openat2 stays in use.
  for (int i = 0; i < kResolveTries; ++i) {
    fd = ::syscall(SYS_openat2, root_fd, path, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  return static_cast<int>(fd);
}

}  // namespace

Result<std::shared_ptr<const RootedStatfs>> RootedStatfs::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building the message may allocate and change errno.
    const int err = errno;
    return {nullptr, Error::New("host_root: " + path + ": " + ErrnoText(err))};
  }
  return {std::shared_ptr<const RootedStatfs>(new RootedStatfs(path, fd)), {}};
}

RootedStatfs::~RootedStatfs() { ::close(fd_); }

int RootedStatfs::Statfs(const char* path, struct ::statfs* out) const {
  if (resolve_in_root_.load(std::memory_order_relaxed)) {
    const int fd = OpenInRoot(fd_, path);
    if (fd >= 0) {
      UniqueFd held(fd);
      return ::fstatfs(held.get(), out);
    }
    // ENOSYS: a kernel without openat2; EPERM: a seccomp filter that does not know it.
    if (errno != ENOSYS && errno != EPERM) return -1;
    // Relaxed order is enough: the flag guards no other data, and a thread that still sees true
    // only makes one more refused call before it falls back too.
    resolve_in_root_.store(false, std::memory_order_relaxed);
  }
  return detail::statfsByElements(fd_, path, out);
}

namespace detail {

int statfsByElements(int root_fd, const char* path, struct ::statfs* out) {
  // Cleaned lexically first, so that ".." cannot climb above the folder.
  const std::string clean = common::CleanPath(std::string("/") + path);
  // A second descriptor for the folder, since the loop closes current at each step and root_fd
  // must stay open for later calls.
  int current = ::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 1;  // past the leading "/"
  while (current >= 0 && at < clean.size()) {
    // For "/mnt/data", at = 1 finds end = 4 and takes "mnt"; at = 5 finds no slash, so end = 9
    // takes "data", and at = 10 ends the loop.
    const std::size_t end = std::min(clean.find('/', at), clean.size());
    const std::string element = clean.substr(at, end - at);
    at = end + 1;
    const int next = ::openat(current, element.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    current = next;
    struct ::stat st {};
    // With O_PATH, O_NOFOLLOW opens the link itself instead of failing, so the type has to be
    // checked here. errno is set after the close, which could change it.
    if (current >= 0 && ::fstat(current, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(current);
      current = -1;
      errno = ELOOP;
    }
  }
  if (current < 0) return -1;
  UniqueFd held(current);
  return ::fstatfs(held.get(), out);
}

}  // namespace detail

}  // namespace orbisk::probes::disk
