#include "probes/host/num_procs.hpp"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "probes/common/host_paths.hpp"
#include "probes/common/open_dir.hpp"

namespace orbisk::probes::host {
namespace {

// Digits only (no sign, no blanks) and below 2^64.
bool IsProcessEntry(const char* name) {
  std::size_t len = std::strlen(name);
  if (len == 0) return false;
  for (std::size_t i = 0; i < len; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  std::uint64_t value;
  auto [end, ec] = std::from_chars(name, name + len, value);
  return ec == std::errc() && end == name + len;
}

}  // namespace

namespace detail {

Result<std::uint64_t> readNumProcs(const common::HostPaths& roots) {
  const std::string root = roots.Proc();
  OpenDir dir(::opendir(root.c_str()));
  if (dir.get() == nullptr) return {0, Error::FromErrno("open", root, errno)};
  std::uint64_t count = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      // readdir signals both the end and a failure with null; only a failure sets errno.
      if (errno != 0) return {0, Error::FromErrno("readdirent", root, errno)};
      return {count, {}};
    }
    if (IsProcessEntry(entry->d_name)) ++count;
  }
}

}  // namespace detail

Result<std::uint64_t> NumProcs(const common::HostPaths& roots) {
  return detail::readNumProcs(roots);
}

}  // namespace orbisk::probes::host
