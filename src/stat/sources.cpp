#include "stat/sources.hpp"

#include "probes/disk/bounded_usage.hpp"
#include "stat/host_root.hpp"

namespace orbisk::stat {

Sources Sources::FromEnvironment(const std::shared_ptr<const HostRoot>& host_root) {
  if (host_root) {
    return {
        probes::common::HostPaths::FromEnvironment(),
        [host_root](const std::vector<std::string>& paths) { return host_root->UsageAll(paths); },
        {},
        host_root->path(),
        [host_root](const std::vector<std::string>& paths) { return host_root->Pieces(paths); }};
  }
  return {probes::common::HostPaths::FromEnvironment(),
          [](const std::vector<std::string>& paths) {
            return probes::disk::DefaultBoundedUsage().UsageAll(paths);
          },
          {},
          "/",
          [](const std::vector<std::string>& paths) {
            return probes::disk::DefaultBoundedUsage().Pieces(paths);
          }};
}

}  // namespace orbisk::stat
