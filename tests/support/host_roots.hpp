#pragma once

#include <string>

#include "probes/common/host_paths.hpp"

namespace orbisk::testing {

/// Roots with proc at `proc` and the others at their defaults.
inline probes::common::HostPaths ProcAt(const std::string& proc) {
  return probes::common::HostPaths(proc, "/sys", "/etc", "/dev");
}

/// Roots with proc, sys, etc and dev below one folder, as in a fixture scenario.
inline probes::common::HostPaths RootsBelow(const std::string& root) {
  return probes::common::HostPaths(root + "/proc", root + "/sys", root + "/etc", root + "/dev");
}

}  // namespace orbisk::testing
