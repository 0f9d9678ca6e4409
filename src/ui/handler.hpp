#pragma once

#include <chrono>

#include "http/router.hpp"

namespace orbisk::ui {

/// The network tests the agent runs, whose panels the status page then shows.
struct NetworkPanels {
  bool mtr = false;
  bool iperf3 = false;  // /iperf3 and its streaming form /iperf3ws
};

/// What the page offers beyond the choices it was built with.
struct PageChoices {
  /// A refresh interval below the page's shortest (1 s), offered first and taken as its own
  /// choices are (WithQuickerRefresh); zero offers none, and the page is served as built. The
  /// tests that watch several refreshes set it through the test agent; the shipped agent never.
  std::chrono::milliseconds quicker_refresh{0};
};

/// GET /ui: the status page. No key check runs: the page holds no data, and every request it
/// makes carries the key.
http::Handler PageHandler(NetworkPanels panels = {}, PageChoices choices = {});

}  // namespace orbisk::ui
