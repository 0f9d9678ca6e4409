#pragma once

#include <string>

#include "base/error.hpp"
#include "http/json.hpp"
#include "http/query.hpp"

namespace orbisk::nettest::iperf {

inline constexpr int kDefaultPort = 5201;
inline constexpr int kMinSeconds = 1;
inline constexpr int kMaxSeconds = 30;
inline constexpr int kMaxStreams = 8;

/// One throughput test as a client asked for it.
struct Iperf3Request {
  std::string host;
  int port = kDefaultPort;
  int seconds = 5;
  bool reverse = false;  // the server sends, this host receives
  int streams = 1;
};

/// Reads the query of a throughput test: `host` (required), `port` (the query-integer rule, 0
/// giving 5201; 1 to 65535), `time` (seconds, "5" when empty; 1 to 30), `reverse` (on when not 0
/// by that rule) and `parallel` (streams, "1" when empty; 1 to 8). A parameter that names an
/// iperf3 option the agent does not offer is an error before all others (UnsupportedOption).
/// The error says what is wrong.
Result<Iperf3Request> ReadIperf3Query(const http::Query& query);

/// How a throughput test ended, for the handler to answer.
struct Iperf3Outcome {
  enum class Kind {
    kResult,     // the test ran: `result` holds what `iperf3 -c -J` prints
    kBadInput,   // the host does not resolve, or is no unicast address
    kBusy,       // a test runs already here
    kPeer,       // the server refused, was busy, failed or could not be reached
    kFailed,     // a socket could not be created
    kTimedOut,   // the lookup or the whole test passed its bound
    kCancelled,  // the client went away; nothing is answered
  };
  Kind kind = Kind::kResult;
  std::string error;
  http::json::Value result;
};

}  // namespace orbisk::nettest::iperf
