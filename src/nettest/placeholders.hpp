#pragma once

#include "http/router.hpp"

// The network-test routes as they answer without network_tests: placeholders that run nothing.
namespace orbisk::nettest {

/// /mtr: echoes host and count (query-integer rule; "5" when count is empty) and says the
/// feature is disabled.
void MtrPlaceholder(http::Context& ctx);

/// /iperf3: echoes host and port (query-integer rule; 5201 when that gives 0).
void Iperf3Placeholder(http::Context& ctx);

/// /iperf3ws: as /iperf3, with the WebSocket message.
void Iperf3WsPlaceholder(http::Context& ctx);

}  // namespace orbisk::nettest
