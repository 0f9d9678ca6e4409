#pragma once

#include "http/router.hpp"

namespace orbisk::front {

/// /mtr: echoes host and count (query-integer rule; "5" when count is empty) and says the
/// feature is disabled.
void MTR(http::Context& ctx);

/// /iperf3: echoes host and port (query-integer rule; 5201 when that gives 0).
void Iperf3(http::Context& ctx);

/// /iperf3ws: as /iperf3, with the WebSocket message.
void Iperf3Ws(http::Context& ctx);

}  // namespace orbisk::front
