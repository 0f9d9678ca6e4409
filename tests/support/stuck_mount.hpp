#pragma once

#include <string>

#include "probes/disk/bounded_usage.hpp"

namespace orbisk::testing {

/// True when a call for `path` fails at once because an abandoned call for it has not returned
/// yet; the call goes through UsageAll, as the disk report's do. On a path that is not stuck it
/// is an ordinary call, statfs included.
inline bool Stuck(const probes::disk::BoundedUsage& usage, const std::string& path) {
  auto got = usage.UsageAll({path}).front();
  return got.err && got.err.message().ends_with(" and has not returned yet");
}

/// True when a call for `path` succeeds, as it does again once an abandoned call for it has
/// returned. A call that times out (a slow machine) counts as not yet, so a wait on this never
/// ends while the mount is still marked stuck.
inline bool Answers(const probes::disk::BoundedUsage& usage, const std::string& path) {
  return !usage.UsageAll({path}).front().err;
}

}  // namespace orbisk::testing
