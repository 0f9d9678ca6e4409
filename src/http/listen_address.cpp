#include "http/listen_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace orbisk::http {
namespace {

constexpr std::string_view kAny4 = "0.0.0.0";
constexpr std::string_view kAny6 = "::";

bool IsIpv6(std::string_view canonical) { return canonical.find(':') != std::string_view::npos; }

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
  // inet_pton reads a C string: an embedded NUL must not cut the text short.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(text);
  char out[INET6_ADDRSTRLEN] = {};
  struct ::in_addr v4 {};
  if (::inet_pton(AF_INET, input.c_str(), &v4) == 1) {
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
    return std::string(out);
  }
  struct ::in6_addr v6 {};
  if (::inet_pton(AF_INET6, input.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
  } else {
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
  }
  return std::string(out);
}

std::vector<ListenAddress> ListenPlan(const std::vector<std::string>& addresses) {
  auto listed = [&addresses](std::string_view a) {
    return std::find(addresses.begin(), addresses.end(), a) != addresses.end();
  };
  const bool any4 = listed(kAny4);
  const bool any6 = listed(kAny6);
  const bool some4 = std::any_of(addresses.begin(), addresses.end(),
                                 [](const std::string& a) { return !IsIpv6(a); });
  std::vector<ListenAddress> plan;
  for (const std::string& address : addresses) {
    const bool ipv6 = IsIpv6(address);
    if (ipv6 ? (any6 && address != kAny6) : (any4 && address != kAny4)) continue;
    ListenAddress entry{address, ipv6, ipv6 && (address != kAny6 || some4)};
    if (std::find(plan.begin(), plan.end(), entry) == plan.end()) plan.push_back(entry);
  }
  return plan;
}

std::string HostPort(const ListenAddress& address, int port) {
  const std::string host = address.ipv6 ? "[" + address.address + "]" : address.address;
  return host + ":" + std::to_string(port);
}

}  // namespace orbisk::http
