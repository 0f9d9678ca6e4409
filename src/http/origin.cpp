#include "http/origin.hpp"

#include <cstdint>

#include "base/ascii.hpp"

namespace orbisk::http {
namespace {

struct Authority {
  std::string host;  // lower case; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsScheme(std::string_view text) {
  if (text.empty() || !IsLetter(text.front())) return false;
  for (char c : text) {
    if (!IsLetter(c) && !base::IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A registered name's characters (unreserved, sub-delims, percent escapes).
bool IsNameChar(char c) {
  if (IsLetter(c) || base::IsDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool IsAddressChar(char c) {
  return base::IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// host [":" port], as in Host and after an origin's "://"; nothing when it is malformed.
std::optional<Authority> ReadAuthority(std::string_view text) {
  Authority out;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (char c : text.substr(1, close - 1)) {
      if (!IsAddressChar(c)) return std::nullopt;
    }
    out.host = base::ToLower(text.substr(0, close + 1));
    rest = text.substr(close + 1);
  } else {
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!IsNameChar(c)) return std::nullopt;
    }
    out.host = base::ToLower(host);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) return out;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
  unsigned port = 0;
  for (char c : rest.substr(1)) {
    if (!base::IsDigit(c)) return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

std::optional<std::uint16_t> DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

struct Origin {
  std::string scheme;  // lower case
  Authority authority;
};

std::optional<Origin> ReadOrigin(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, separator);
  if (!IsScheme(scheme)) return std::nullopt;
  std::optional<Authority> authority = ReadAuthority(text.substr(separator + 3));
  if (!authority) return std::nullopt;
  Origin origin{base::ToLower(scheme), std::move(*authority)};
  if (origin.authority.port && origin.authority.port == DefaultPort(origin.scheme)) {
    origin.authority.port.reset();
  }
  return origin;
}

}  // namespace

std::optional<std::string> CanonicalOrigin(std::string_view text) {
  std::optional<Origin> origin = ReadOrigin(text);
  if (!origin) return std::nullopt;
  std::string out = origin->scheme + "://" + origin->authority.host;
  if (origin->authority.port) out += ":" + std::to_string(*origin->authority.port);
  return out;
}

bool OriginAllowed(const Request& request, const std::vector<std::string>& allowed) {
  const std::string* sent = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (base::EqualFold(name, "Origin")) {
      sent = &value;
      break;
    }
  }
  if (sent == nullptr) return true;
  std::optional<Origin> origin = ReadOrigin(*sent);
  if (!origin) return false;
  const std::optional<std::uint16_t> scheme_port = DefaultPort(origin->scheme);
  if (std::optional<Authority> host = ReadAuthority(request.Header("Host"))) {
    const auto origin_port = origin->authority.port ? origin->authority.port : scheme_port;
    const auto host_port = host->port ? host->port : scheme_port;
    if (origin_port && origin->authority.host == host->host && origin_port == host_port) {
      return true;
    }
  }
  const std::optional<std::string> canonical = CanonicalOrigin(*sent);
  for (const std::string& entry : allowed) {
    if (canonical && entry == *canonical) return true;
  }
  return false;
}

}  // namespace orbisk::http
