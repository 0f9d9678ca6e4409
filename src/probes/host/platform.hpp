#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/host/lsb.hpp"

namespace orbisk::probes::host {

/// The distribution: platform ("ubuntu", "redhat", "alpine", ...), its family ("debian", "rhel",
/// ...) and its version. Any of them may be empty.
struct PlatformInfo {
  std::string platform;
  std::string family;
  std::string version;
};

/// Detects the distribution from the release files under the etc root (of the roots the
/// environment names at the call unless given); the first file that exists decides. Runs
/// lsb_release (through `run_lsb_release` when given) when the deciding file needs the LSB
/// description and no lsb-release file exists. Never fails, and keeps nothing between calls.
Result<PlatformInfo> PlatformInformation(
    const common::HostPaths& roots = common::HostPaths::FromEnvironment(),
    const LsbRunner& run_lsb_release = {});

namespace detail {

/// PlatformInformation below the given roots, with the given fixed programs and command runner.
Result<PlatformInfo> platformInformation(const common::HostPaths& roots,
                                         const SystemPrograms& programs);

/// The family of a platform name (exact match), empty for an unknown one.
std::string platformFamily(std::string_view platform);

}  // namespace detail
}  // namespace orbisk::probes::host
