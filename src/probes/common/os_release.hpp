#pragma once

#include <string>
#include <vector>

#include "probes/common/error.hpp"

namespace orbisk::probes::common {

/// The distribution as os-release names it: the ID and VERSION values, double quotes removed.
struct OSRelease {
  std::string platform;
  std::string version;
};

/// Reads `HostEtc("os-release")`. A missing or unreadable file gives empty texts; the error is
/// always empty.
Result<OSRelease> GetOSRelease();

/// The ID and VERSION values of os-release lines ("KEY=value"); a later line overwrites an
/// earlier one.
OSRelease parseOSRelease(const std::vector<std::string>& lines);

}  // namespace orbisk::probes::common
