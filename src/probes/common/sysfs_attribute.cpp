/*
 * Reads one small file below an open folder through a stack buffer, repeating the open or read
 * when a signal interrupts it.
 */
#include "probes/common/sysfs_attribute.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orbisk::probes::common {

bool ReadAttributeAt(int dir, const char* name, std::string& out) {
  int fd;
  do {
    fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t got;
  do {
    got = ::read(fd, buf, sizeof buf);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return false;
  // Reached only on success, so a failed open or read leaves the caller's old text in `out`.
  out.assign(buf, static_cast<std::size_t>(got));
  return true;
}

}  // namespace orbisk::probes::common
