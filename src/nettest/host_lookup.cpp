/*
 * Turns a host string into one socket address of the wanted family: a literal is parsed directly,
 * a name goes through getaddrinfo. Both paths let ChooseAddress decide and word a miss through
 * NoAddressOf, so a literal of the wrong family and a name without a fitting address fail alike.
 * CheckProbeable is a separate step that neither path runs, so the caller applies it to the
 * address before testing.
 */
#include "nettest/host_lookup.hpp"

#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <memory>

namespace orbisk::nettest {
namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which a signed char above 0x7F would give.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Error NoAddressOf(const std::string& host, Family family) {
  return Error::New("lookup " + host + ": no " + (family == Family::kIPv6 ? "IPv6" : "IPv4") +
                    " address");
}

}  // namespace

std::optional<SocketAddress> ChooseAddress(const std::vector<SocketAddress>& answers,
                                           Family family) {
  auto first_of = [&answers](int wanted) -> std::optional<SocketAddress> {
    for (const SocketAddress& address : answers) {
      if (address.family() == wanted) return address;
    }
    return std::nullopt;
  };
  switch (family) {
    case Family::kIPv4:
      return first_of(AF_INET);
    case Family::kIPv6:
      return first_of(AF_INET6);
    case Family::kPreferIPv4:
      if (auto v4 = first_of(AF_INET)) return v4;
      return first_of(AF_INET6);
  }
  return std::nullopt;
}

std::optional<Result<SocketAddress>> NumericHost(const std::string& host, Family family) {
  std::optional<SocketAddress> address = SocketAddress::FromNumeric(host);
  if (!address) return std::nullopt;
  // A list of one turns ChooseAddress into a family check: "::1" is refused for kIPv4 but passes
  // for kPreferIPv4.
  if (!ChooseAddress({*address}, family))
    return Result<SocketAddress>{{}, NoAddressOf(host, family)};
  return Result<SocketAddress>{*address, {}};
}

Result<SocketAddress> LookUpHost(const std::string& host, Family family) {
  addrinfo hints{};
  // kPreferIPv4 asks for both families in a single lookup; the preference is applied afterwards by
  // ChooseAddress.
  hints.ai_family = family == Family::kIPv4   ? AF_INET
                    : family == Family::kIPv6 ? AF_INET6
                                              : AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answers = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &answers);
  if (rc != 0) {
    // EAI_SYSTEM only says that the reason is in errno; the other codes have their own text.
    const std::string reason = rc == EAI_SYSTEM ? ErrnoText(errno) : Lower(::gai_strerror(rc));
    return {{}, Error::New("lookup " + host + ": " + reason)};
  }
  // Taken over only after success; from here on every way out frees the list.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(answers, ::freeaddrinfo);
  std::vector<SocketAddress> found;
  for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
    if (auto address = SocketAddress::From(a->ai_addr, a->ai_addrlen)) found.push_back(*address);
  }
  std::optional<SocketAddress> chosen = ChooseAddress(found, family);
  if (!chosen) return {{}, NoAddressOf(host, family)};
  return {*chosen, {}};
}

Error CheckProbeable(const SocketAddress& address) {
  bool probeable = true;
  if (address.family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    const std::uint32_t host_order = ntohl(v4->sin_addr.s_addr);
    probeable =
        host_order != INADDR_ANY && host_order != INADDR_BROADCAST && !IN_MULTICAST(host_order);
  } else if (address.family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    probeable = !IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) && !IN6_IS_ADDR_MULTICAST(&v6->sin6_addr);
  }
  if (probeable) return {};
  return Error::New(address.Text() + " is not a unicast address");
}

}  // namespace orbisk::nettest
