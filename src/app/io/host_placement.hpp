#pragma once

#include <memory>
#include <vector>

#include "app/conf.hpp"
#include "base/error.hpp"
#include "http/listen_address.hpp"
#include "stat/host_root.hpp"

namespace orbisk::app {

/// Where the agent sits on its host: the sockets of `listen` and the folder of `host_root`.
struct HostPlacement {
  std::vector<http::ListenAddress> listen;          // empty: every address
  std::shared_ptr<const stat::HostRoot> host_root;  // null: the agent's own root
};

/// Checks and opens what `listen` and `host_root` name, before anything is printed: an address
/// the host does not have, or a host_root that is not a folder, is a configuration error (the
/// message names the value).
Result<HostPlacement> PlaceOnHost(const Conf& conf);

}  // namespace orbisk::app
