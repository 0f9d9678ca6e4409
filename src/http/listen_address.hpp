#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbisk::http {

/// One listening socket of the `listen` setting: its address and how an IPv6 one binds.
struct ListenAddress {
  std::string address;  // canonical text: "127.0.0.1", "::1", "::"
  bool ipv6 = false;
  bool v6_only = false;  // an IPv6 socket that leaves IPv4 to the sockets listed for it

  bool operator==(const ListenAddress&) const = default;
};

/// The canonical text of an IP address: dotted IPv4 or IPv6 without brackets, zone or port.
/// An IPv4-mapped IPv6 address ("::ffff:10.0.0.5") is the IPv4 address it maps. Nothing for
/// anything else, names included: a name would make the socket depend on a lookup at start.
std::optional<std::string> CanonicalAddress(std::string_view text);

/// The sockets that serve `addresses` (canonical texts, as CanonicalAddress gives them), in the
/// order listed: each address once; an address of a family whose wildcard (0.0.0.0, ::) is listed
/// too is left to the wildcard, which already serves it; "::" takes IPv4 as well, as the socket
/// of the default does, unless an IPv4 address is listed beside it.
std::vector<ListenAddress> ListenPlan(const std::vector<std::string>& addresses);

/// "host:port" as clients write it: IPv6 in brackets ("[::1]:8080").
std::string HostPort(const ListenAddress& address, int port);

}  // namespace orbisk::http
