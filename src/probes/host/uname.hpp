#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host::detail {

/// Where the kernel publishes the full host name; this path is not re-rooted.
inline constexpr std::string_view kProcHostnamePath = "/proc/sys/kernel/hostname";

/// The host name: `node` (the uname node name) unless uname failed or the name is empty or 64
/// bytes or longer, which may be a truncated name; then one read of at most 512 bytes of
/// `fallback_path`, less one trailing "\n". A failure of that read is the error.
Result<std::string> hostnameFrom(bool uname_ok, std::string_view node,
                                 const std::string& fallback_path);

/// The host name of this machine.
Result<std::string> hostname();

/// HostID below the given roots.
Result<std::string> readHostID(const common::HostPaths& roots);

}  // namespace orbisk::probes::host::detail
