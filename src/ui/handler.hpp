#pragma once

#include "http/router.hpp"

namespace orbisk::ui {

/// The network tests the agent runs, whose panels the status page then shows.
struct NetworkPanels {
  bool mtr = false;
  bool iperf3 = false;  // /iperf3 and its streaming form /iperf3ws
};

/// GET /ui: the status page. No key check runs: the page holds no data, and every request it
/// makes carries the key.
http::Handler PageHandler(NetworkPanels panels = {});

}  // namespace orbisk::ui
