/*
 * Pairs the environment's host roots with a callback that looks up the default bounded usage on
 * each call.
 */
#include "stat/sources.hpp"

#include "probes/disk/bounded_usage.hpp"

namespace orbisk::stat {

Sources Sources::FromEnvironment() {
  return {probes::common::HostPaths::FromEnvironment(), [](const std::vector<std::string>& paths) {
            return probes::disk::DefaultBoundedUsage().UsageAll(paths);
          }};
}

}  // namespace orbisk::stat
