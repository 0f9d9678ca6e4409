/*
 * Reads the machine's names and kernel release through uname and turns its fixed-size character
 * fields into strings. Each call asks the kernel afresh and keeps nothing. The host name takes one
 * more step: hostname passes the node name to hostnameFrom, which reads a procfs file when that
 * name is missing or may be cut short.
 */
#include "probes/host/uname.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "probes/host/host.hpp"

namespace orbisk::probes::host {

namespace detail {

Result<std::string> hostnameFrom(bool uname_ok, std::string_view node,
                                 const std::string& fallback_path) {
  // The uname node name holds at most 64 bytes; a longer name is only complete in procfs.
  if (uname_ok && !node.empty() && node.size() < 64) return {std::string(node), {}};
  int fd;
  do {
    fd = ::open(fallback_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {"", Error::FromErrno("open", fallback_path, errno)};
  char buf[512];
  ssize_t got;
  do {
    got = ::read(fd, buf, sizeof buf);
  } while (got < 0 && errno == EINTR);
  // close may change errno, so the value left by read is saved first.
  const int read_errno = errno;
  ::close(fd);
  if (got < 0) return {"", Error::FromErrno("read", fallback_path, read_errno)};
  // read adds no terminator, so `got` sets the length; an empty file gives an empty name and no
  // error.
  std::string name(buf, static_cast<std::size_t>(got));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return {std::move(name), {}};
}

Result<std::string> hostname() {
  struct ::utsname uts;
  const bool ok = ::uname(&uts) == 0;
  // The view points into `uts`, which outlives the hostnameFrom call; after a failed uname its
  // bytes are not looked at.
  std::string_view node =
      ok ? std::string_view(uts.nodename, ::strnlen(uts.nodename, sizeof uts.nodename))
         : std::string_view();
  return hostnameFrom(ok, node, std::string(kProcHostnamePath));
}

}  // namespace detail
namespace {

// The bytes before the first zero byte, or the whole field when it holds none.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

}  // namespace

Result<std::string> KernelVersion() {
  struct ::utsname uts;
  if (::uname(&uts) != 0) return {"", Error::FromErrno("uname", "", errno)};
  return {Field(uts.release), {}};
}

Result<std::string> KernelArch() {
  struct ::utsname uts;
  if (::uname(&uts) != 0) return {"", Error::FromErrno("uname", "", errno)};
  return {Field(uts.machine), {}};
}

Result<UnameStat> Uname() {
  // One uname call fills all six fields, so they belong to the same moment.
  struct ::utsname uts;
  if (::uname(&uts) != 0) return {{}, Error::FromErrno("uname", "", errno)};
  return {{Field(uts.sysname), Field(uts.nodename), Field(uts.release), Field(uts.version),
           Field(uts.machine), Field(uts.domainname)},
          {}};
}

}  // namespace orbisk::probes::host
