/*
 * Turns the query into a checked TraceRequest, stopping at the first input that breaks a rule, so
 * one error is reported even when several inputs are wrong.
 */
#include "nettest/trace/trace_request.hpp"

namespace orbisk::nettest::trace {

Result<TraceRequest> ReadTraceQuery(const http::Query& query) {
  TraceRequest request;
  request.host = std::string(query.Get("host"));
  if (request.host.empty()) return {{}, Error::New("host is empty")};

  std::string_view count_text = query.Get("count");
  if (count_text.empty()) count_text = "5";
  const std::int32_t count = http::QueryInt(count_text);
  if (count < kMinCount || count > kMaxCount) {
    return {{}, Error::New("count must be between 1 and 100")};
  }
  request.count = count;

  const bool v4 = http::QueryInt(query.Get("ipv4")) != 0;
  const bool v6 = http::QueryInt(query.Get("ipv6")) != 0;
  if (v4 && v6) return {{}, Error::New("ipv4 and ipv6 cannot both be asked for")};
  // With both flags off the family stays a preference, not a demand.
  request.family = v6 ? Family::kIPv6 : v4 ? Family::kIPv4 : Family::kPreferIPv4;

  // An empty proto or "udp" passes both branches and keeps the request's default, kUdp.
  const std::string_view proto = query.Get("proto");
  if (proto == "icmp") {
    request.kind = ProbeKind::kIcmp;
  } else if (!proto.empty() && proto != "udp") {
    return {{}, Error::New("proto must be udp or icmp")};
  }
  return {std::move(request), {}};
}

}  // namespace orbisk::nettest::trace
