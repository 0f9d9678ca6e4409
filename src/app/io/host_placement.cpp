/*
 * Checks the configured listen addresses, then opens host_root if one is given; the first failure
 * returns an empty placement with its error, so no half-filled result gets out.
 */
#include "app/io/host_placement.hpp"

#include "http/io/listen_check.hpp"

namespace orbisk::app {

Result<HostPlacement> PlaceOnHost(const Conf& conf) {
  HostPlacement placement;
  placement.listen = http::ListenPlan(conf.Listen);
  if (Error err = http::CheckListenAddresses(placement.listen)) return {{}, std::move(err)};
  if (!conf.HostRoot.empty()) {
    auto opened = stat::HostRoot::Open(conf.HostRoot);
    if (opened.err) return {{}, std::move(opened.err)};
    placement.host_root = std::move(opened.value);
  }
  return {std::move(placement), {}};
}

}  // namespace orbisk::app
