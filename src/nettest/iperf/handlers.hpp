#pragma once

#include <string>
#include <vector>

#include "http/router.hpp"
#include "nettest/iperf/throughput_tests.hpp"

namespace orbisk::nettest::iperf {

/// /iperf3 with network_tests on: reads the query (400 for bad input), runs a throughput test
/// through `tests` against the iperf3 server named and answers 200 with what `iperf3 -c -J`
/// prints for it; 400 when the host does not resolve, 503 when a test runs already, 502 when the
/// server refuses, is busy, fails or cannot be reached, 500 when a socket cannot be created, 504
/// when the lookup or the test passes its bound. A client that goes away cancels the test and
/// gets nothing.
http::Handler Iperf3Handler(ThroughputTests& tests);

/// /iperf3ws with network_tests on: the same test over a WebSocket. A request without the
/// upgrade, or with bad input, is answered 400 and not upgraded; one whose Origin is neither its
/// own Host nor one of `allowed_origins` (canonical origins; see OriginAllowed) is answered 403,
/// so that a page of another site cannot run tests through a visitor's browser. After the upgrade
/// each interval goes out as one text message, then the `end` object, then a normal close
/// (1000); a failure sends {"error": reason} and closes with 1011.
http::Handler Iperf3StreamHandler(ThroughputTests& tests, std::vector<std::string> allowed_origins);

}  // namespace orbisk::nettest::iperf
