#pragma once

#include <string>

#include "base/error.hpp"
#include "http/json.hpp"
#include "http/query.hpp"
#include "nettest/host_lookup.hpp"

namespace orbisk::nettest::trace {

/// How probes are sent.
enum class ProbeKind {
  kUdp,   // UDP datagrams; ICMP errors read from the socket's error queue; needs no privilege
  kIcmp,  // ICMP echo; needs a datagram ICMP socket (ping_group_range) or CAP_NET_RAW
};

inline constexpr int kMinCount = 1;
inline constexpr int kMaxCount = 100;

/// One path test as a client asked for it.
struct TraceRequest {
  std::string host;
  int count = 5;  // probes per hop, one round per second
  Family family = Family::kPreferIPv4;
  ProbeKind kind = ProbeKind::kUdp;
};

/// Reads the query of a path test: `host` (required), `count` (the query-integer rule, "5" when
/// empty; 1 to 100), `ipv4` and `ipv6` (on when not 0 by that rule; not both) and `proto`
/// (empty, "udp" or "icmp"). The error says what is wrong with the input.
Result<TraceRequest> ReadTraceQuery(const http::Query& query);

/// How a path test ended, for the handler to answer.
struct TraceOutcome {
  enum class Kind {
    kReport,     // the test ran: `report` holds it
    kBadInput,   // the host cannot be probed (it does not resolve, or is not unicast)
    kBusy,       // too many tests run already
    kFailed,     // a socket could not be created or used
    kTimedOut,   // the name lookup took longer than its bound
    kCancelled,  // the client went away; nothing is answered
  };
  Kind kind = Kind::kReport;
  std::string error;
  http::json::Value report;
};

}  // namespace orbisk::nettest::trace
