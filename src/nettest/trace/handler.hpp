#pragma once

#include "http/router.hpp"
#include "nettest/trace/path_tests.hpp"

namespace orbisk::nettest::trace {

/// /mtr with network_tests on: reads the query (400 for bad input), runs the path test through
/// `tests` and answers 200 with {"report": ...} in the shape of `mtr --json`; 400 when the host
/// does not resolve, 503 when four tests run already, 500 when a socket fails, 504 when the name
/// lookup passes its bound. A client that goes away gets nothing.
http::Handler MtrHandler(PathTests& tests);

}  // namespace orbisk::nettest::trace
