#pragma once

#include <chrono>

namespace orbisk::nettest {

/// The network tests' waits, whose defaults are the shipped values; tests shorten them.
struct Options {
  /// A network test whose host name finds no address this long is answered 504.
  std::chrono::milliseconds lookup_bound{3'000};
  /// A path test's probe that is unanswered this long is lost.
  std::chrono::milliseconds probe_timeout{2'000};
  /// A path test's rounds start this far apart.
  std::chrono::milliseconds round_interval{1'000};
  /// A throughput test ends this long after its own time at the latest, whatever the iperf3
  /// server does.
  std::chrono::milliseconds iperf_margin{10'000};
  /// A throughput test's time is counted in these: each closes an interval, and a test of n
  /// seconds ends after n of them. Shorter only for tests that do not read the figures.
  std::chrono::milliseconds iperf_second{1'000};
};

}  // namespace orbisk::nettest
