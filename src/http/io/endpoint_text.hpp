#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace orbisk::http {

/// The address of an endpoint as text, as Asio writes it; an IPv4-mapped IPv6 address (what a
/// dual-stack socket sees of an IPv4 peer) as the IPv4 address.
std::string HostText(const boost::asio::ip::tcp::endpoint& endpoint);

/// "host:port" with the host as HostText writes it, an IPv6 one in brackets:
/// "192.0.2.1:8080", "[2001:db8::1]:5201".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace orbisk::http
