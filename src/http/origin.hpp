#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.hpp"

namespace orbisk::http {

/// An origin as a browser sends it in `Origin`, in canonical form: scheme "://" host, then ":"
/// port unless it is the scheme's default (80 for http and ws, 443 for https and wss), the
/// scheme and the host in lower case ("https://dash.example:8443"). Nothing for text of any other
/// shape: a path or a trailing slash, a user, an empty or out-of-range port, "null", "*".
std::optional<std::string> CanonicalOrigin(std::string_view text);

/// Whether a WebSocket upgrade may be taken from where the request says it comes from. A request
/// without `Origin` (a command-line client) may; a browser's may when its Origin names the host
/// and port of the request's `Host` (a port left out on either side is the default of the
/// Origin's scheme), or when it is one of `allowed` (canonical origins, from allowed_origins).
/// An Origin that is no origin ("null", from a sandboxed or local page) never matches.
bool OriginAllowed(const Request& request, const std::vector<std::string>& allowed);

}  // namespace orbisk::http
