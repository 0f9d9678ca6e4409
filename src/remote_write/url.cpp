/*
 * Parses a receiver's URL into scheme, host, port and request target, and writes these back as a
 * Host header or as text for display. ParseUrl cuts the text from left to right, returns an error
 * at the first part it does not accept, and fills in the default port and a leading "/". The host
 * is stored without brackets, so HostHeader puts them back for IPv6, and Display builds on
 * HostHeader.
 */
#include "remote_write/url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace orbisk::remote_write {
namespace {

std::string ToLower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a signed char may hold, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsIpv4(const std::string& host) {
  in_addr addr{};
  // inet_pton returns 1 only for a complete dotted address of four numbers; short forms such as
  // "10.1" are not taken as addresses.
  return ::inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

bool IsIpv6(const std::string& host) {
  in6_addr addr{};
  return ::inet_pton(AF_INET6, host.c_str(), &addr) == 1;
}

// A registered name as the URL grammar has it, less percent-encoding, which no receiver's name
// needs: letters, digits, '-', '.', '_' and '~'.
bool IsHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~';
  });
}

Error Bad(const std::string& why) { return Error::New(why); }

}  // namespace

std::string Url::HostHeader() const {
  // In a parsed Url only an IPv6 host contains a colon, as IsHostName allows none. Host "::1" with
  // port 9090 gives "[::1]:9090"; the scheme's default port is left out.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) h += ":" + std::to_string(port);
  return h;
}

std::string Url::Display() const {
  std::string d = std::string(tls ? "https://" : "http://") + HostHeader();
  const std::size_t query = target.find('?');
  d += target.substr(0, query);
  // The query is cut from the text, leaving only a sign that there was one: "/push?key=1" is shown
  // as "/push?...".
  if (query != std::string::npos) d += "?...";
  return d;
}

Result<Url> ParseUrl(std::string_view text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // This covers the space and line breaks, so neither the host nor the target can contain one.
    if (u <= 0x20 || u == 0x7f) return {{}, Bad("blanks and control characters are not allowed")};
  }
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) {
    return {{}, Bad("no scheme: give http:// or https://")};
  }
  Url url;
  const std::string scheme = ToLower(text.substr(0, colon));
  if (scheme == "https") {
    url.tls = true;
  } else if (scheme != "http") {
    return {{}, Bad("the scheme must be http or https, not \"" + scheme + "\"")};
  }
  std::string_view rest = text.substr(colon + 3);
  if (rest.find('#') != std::string_view::npos) {
    return {{}, Bad("a fragment (#...) is not allowed")};
  }
  const std::size_t path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  std::string target(path_start == std::string_view::npos ? "" : rest.substr(path_start));
  if (target.empty() || target[0] == '?') target.insert(0, "/");
  url.target = target;

  // Only the authority is searched, so an '@' in the path or query is accepted. The message does
  // not repeat the text, which may hold a password.
  if (authority.find('@') != std::string_view::npos) {
    return {{},
            Bad("credentials in the URL are not allowed: use basic_auth, whose "
                "password is read from a file")};
  }
  std::string_view port_text;
  // The brackets separate the colons of the address from the one before the port. In "[::1]:9090"
  // the closing bracket is at 4, so the host is "::1" and the rest is ":9090".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {{}, Bad("an IPv6 address without its ]")};
    url.host = std::string(authority.substr(1, close - 1));
    if (!IsIpv6(url.host)) return {{}, Bad("\"" + url.host + "\" is not an IPv6 address")};
    url.host_is_ip = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {{}, Bad("text after the IPv6 address")};
      port_text = after.substr(1);
      if (port_text.empty()) return {{}, Bad("an empty port")};
    }
  } else {
    // Splits at the last colon. An IPv6 address without brackets is not accepted: "fe80::1" leaves
    // the host "fe80:", which IsHostName refuses.
    const std::size_t port_colon = authority.rfind(':');
    url.host = ToLower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      port_text = authority.substr(port_colon + 1);
      if (port_text.empty()) return {{}, Bad("an empty port")};
    }
    if (url.host.empty()) return {{}, Bad("no host")};
    if (!IsHostName(url.host)) return {{}, Bad("\"" + url.host + "\" is not a host name")};
    // Such addresses also pass IsHostName, being digits and dots, so they are told apart only
    // here.
    url.host_is_ip = IsIpv4(url.host);
  }
  // An empty port after a colon was refused above, so empty here means that none was given.
  if (port_text.empty()) {
    url.port = url.tls ? 443 : 80;
  } else {
    // At most five digits keep the value to 99999, so stoi cannot overflow or throw. Leading zeros
    // are accepted: "00080" is port 80.
    if (port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string_view::npos) {
      return {{}, Bad("the port \"" + std::string(port_text) + "\" is not a number")};
    }
    const int port = std::stoi(std::string(port_text));
    // Five digits can still exceed 65535, which the cast to 16 bits below would wrap round: 65616
    // would become 80.
    if (port < 1 || port > 65535) {
      return {{}, Bad("the port " + std::to_string(port) + " is out of range")};
    }
    url.port = static_cast<std::uint16_t>(port);
  }
  return {std::move(url), {}};
}

}  // namespace orbisk::remote_write
