#pragma once

#include "http/router.hpp"

namespace orbisk::http {

/// Whether a request asks for a WebSocket: "Upgrade: websocket" and "Connection: upgrade"
/// (names and values without regard to case; Connection may list other options too).
bool IsWebSocketUpgrade(const Request& request);

}  // namespace orbisk::http
