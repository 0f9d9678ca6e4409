#include <string>

#include "base/ascii.hpp"
#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/host/host.hpp"
#include "probes/host/uname.hpp"

namespace orbisk::probes::host {
namespace {

// The first line of a file, or empty when it cannot be read or has none.
std::string FirstLine(const std::string& path) {
  auto lines = common::ReadLines(path);
  if (lines.err || lines.value.empty()) return "";
  return lines.value.front();
}

}  // namespace

namespace detail {

Result<std::string> readHostID(const common::HostPaths& roots) {
  // Only root may read product_uuid; elsewhere it exists but fails, and the next source is used.
  if (std::string uuid_path = roots.Sys("class/dmi/id/product_uuid");
      common::PathExists(uuid_path)) {
    if (std::string uuid = FirstLine(uuid_path); !uuid.empty()) return {base::ToLower(uuid), {}};
  }
  if (std::string id = FirstLine(roots.Etc("machine-id")); id.size() == 32) {
    std::string out;
    out.reserve(36);
    out.append(id, 0, 8).append("-").append(id, 8, 4).append("-").append(id, 12, 4);
    out.append("-").append(id, 16, 4).append("-").append(id, 20, 12);
    return {std::move(out), {}};
  }
  if (std::string boot_id = FirstLine(roots.Proc("sys/kernel/random/boot_id")); !boot_id.empty()) {
    return {base::ToLower(boot_id), {}};
  }
  return {"", {}};
}

}  // namespace detail

Result<std::string> HostID(const common::HostPaths& roots) { return detail::readHostID(roots); }

}  // namespace orbisk::probes::host
