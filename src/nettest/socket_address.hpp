#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbisk::nettest {

/// An IPv4 or IPv6 socket address held by value.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  /// From a system address; nullopt unless it is AF_INET or AF_INET6 and `length` fits it.
  static std::optional<SocketAddress> From(const sockaddr* address, socklen_t length);
  /// Parses a numeric IPv4 or IPv6 address (no name lookup, no port, no scope); nullopt otherwise.
  /// An IPv4-mapped IPv6 address (::ffff:192.0.2.1) gives the IPv4 address.
  static std::optional<SocketAddress> FromNumeric(std::string_view text);

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  std::uint16_t port() const;
  void set_port(std::uint16_t port);
  /// The numeric address without the port, as inet_ntop writes it.
  std::string Text() const;
  /// Same family and address; ports are not compared.
  bool SameHost(const SocketAddress& other) const;
};

}  // namespace orbisk::nettest
