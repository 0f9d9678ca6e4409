#pragma once

#include <vector>

#include "base/error.hpp"
#include "http/listen_address.hpp"

namespace orbisk::http {

/// Whether every address can be listened on: each is bound once on a throwaway socket at a port
/// of the system's choosing, so that an address this host does not have is found before anything
/// is printed. The error names the first address that fails: "listen: 10.0.0.5: not an address
/// of this host (cannot assign requested address)".
Error CheckListenAddresses(const std::vector<ListenAddress>& addresses);

}  // namespace orbisk::http
