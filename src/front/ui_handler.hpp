#pragma once

#include "front/router.hpp"

namespace orbisk::front {

/// GET /ui: the status page. No key check runs: the page holds no data, and every request it
/// makes carries the key. With `network_tests`, the page shows its route and throughput panels.
Handler UiHandler(bool network_tests);

}  // namespace orbisk::front
