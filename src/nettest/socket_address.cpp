/*
 * Holds IPv4 and IPv6 socket addresses in one storage block and converts them from system
 * structures, from numeric text and back to text. The family stored in the block decides how each
 * accessor casts it, so both factories set family and size together. A value of neither family,
 * such as a default-constructed one, yields port 0 and empty text and matches no host.
 */
#include "nettest/socket_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace orbisk::nettest {

std::optional<SocketAddress> SocketAddress::From(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::nullopt;
  SocketAddress out;
  // The length is tested against the family's own structure, so the copy below never reads past
  // what the caller supplied; a longer length is accepted.
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    out.size = sizeof(sockaddr_in);
  } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    out.size = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  std::memcpy(&out.storage, address, out.size);
  return out;
}

std::optional<SocketAddress> SocketAddress::FromNumeric(std::string_view text) {
  // INET6_ADDRSTRLEN counts the terminating zero, so 45 characters is the longest text let
  // through.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a zero-terminated string, which a string_view does not promise.
  const std::string zero_ended(text);
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, zero_ended.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    out.size = sizeof(sockaddr_in);
    return out;
  }
  in6_addr v6_address{};
  if (::inet_pton(AF_INET6, zero_ended.c_str(), &v6_address) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6_address)) {
      // ::ffff:a.b.c.d is IPv4 on the wire: probed, and answered, as IPv4.
      v4->sin_family = AF_INET;
      std::memcpy(&v4->sin_addr, &v6_address.s6_addr[12], sizeof v4->sin_addr);
      out.size = sizeof(sockaddr_in);
      return out;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = v6_address;
    out.size = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

std::uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return 0;
}

void SocketAddress::set_port(std::uint16_t port) {
  // With neither family set, the port is dropped silently.
  if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string SocketAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (family() == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr;
  if (family() == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
  if (raw == nullptr || ::inet_ntop(family(), raw, text, sizeof text) == nullptr) return {};
  return text;
}

bool SocketAddress::SameHost(const SocketAddress& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&other.storage)->sin_addr.s_addr;
  }
  // The scope is not compared either, so the same link-local address on two interfaces counts as
  // one host.
  if (family() == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&other.storage)->sin6_addr,
                       sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace orbisk::nettest
