#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host {

/// The distribution as os-release names it, double quotes removed.
struct OSRelease {
  std::string platform;    ///< ID
  std::string version;     ///< VERSION
  std::string version_id;  ///< VERSION_ID
  std::string name;        ///< NAME
};

/// Reads roots.Etc("os-release"). A missing or unreadable file gives empty texts; the error is
/// always empty.
Result<OSRelease> GetOSRelease(const common::HostPaths& roots);

namespace detail {

/// The ID, VERSION, VERSION_ID and NAME values of os-release lines ("KEY=value"); a later line
/// overwrites an earlier one.
OSRelease parseOSRelease(const std::vector<std::string>& lines);

/// Removes one pair of surrounding double quotes from a text of at least two bytes.
std::string trimQuotes(std::string_view text);

}  // namespace detail

}  // namespace orbisk::probes::host
