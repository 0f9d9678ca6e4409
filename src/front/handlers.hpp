#pragma once

#include "front/json.hpp"
#include "front/router.hpp"

namespace orbisk::front {

/// The response envelope: {"data": data, "success": success}.
json::Object resp(bool success, json::Value data);

/// /mtr: echoes host and count (query-integer rule; "5" when count is empty) and says the
/// feature is disabled.
void MTR(Context& ctx);

/// /iperf3: echoes host and port (query-integer rule; 5201 when that gives 0).
void Iperf3(Context& ctx);

/// /iperf3ws: as /iperf3, with the WebSocket message.
void Iperf3Ws(Context& ctx);

}  // namespace orbisk::front
