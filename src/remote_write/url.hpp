#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orbisk::remote_write {

/// A receiver's write endpoint, http:// or https://.
struct Url {
  bool tls = false;        // https
  std::string host;        // a name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = 0;  // given, or 80 / 443
  std::string target;      // the path and query as sent: "/api/v1/write"
  bool host_is_ip = false;

  /// The Host header's value: the host (IPv6 in brackets), and the port unless it is the
  /// scheme's own.
  std::string HostHeader() const;
  /// The endpoint as console lines name it: scheme, host, port and path, without the query,
  /// which may carry a tenant's token ("?..." marks that there was one).
  std::string Display() const;
};

/// Reads an absolute http:// or https:// URL. Refused: another scheme or none, no host, a port
/// out of range, credentials in the URL (secrets are read from files: basic_auth), a fragment,
/// and blanks or control characters anywhere. The errors never repeat the URL, which may hold a
/// secret.
Result<Url> ParseUrl(std::string_view text);

}  // namespace orbisk::remote_write
