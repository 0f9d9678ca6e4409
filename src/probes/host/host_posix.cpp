#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "probes/host/host.hpp"

namespace orbisk::probes::host {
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

}  // namespace orbisk::probes::host
