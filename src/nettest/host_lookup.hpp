#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "nettest/socket_address.hpp"

namespace orbisk::nettest {

/// Which address family a host name may resolve to.
enum class Family {
  kPreferIPv4,  // IPv4 when the name has both, else IPv6
  kIPv4,
  kIPv6,
};

/// The address to probe among a lookup's answers: the first of the family asked for, or with
/// kPreferIPv4 the first IPv4 one and else the first IPv6 one.
std::optional<SocketAddress> ChooseAddress(const std::vector<SocketAddress>& answers,
                                           Family family);

/// A numeric host (an IPv4 or IPv6 literal) needs no lookup: its address, or an error when it is
/// not of the family asked for. nullopt for a name.
std::optional<Result<SocketAddress>> NumericHost(const std::string& host, Family family);

/// Resolves a host name through the system's resolver. Blocks for as long as the resolver takes:
/// call it on the worker pool only. Errors read "lookup <host>: <the resolver's reason>".
Result<SocketAddress> LookUpHost(const std::string& host, Family family);

/// Refuses addresses a path test makes no sense for: unspecified, multicast and broadcast.
Error CheckProbeable(const SocketAddress& address);

}  // namespace orbisk::nettest
