/*
 * Turns the query of a throughput test into an Iperf3Request, or into an error at the first
 * parameter that fails. Checks run in a fixed order: unsupported options, host, port, time, then
 * parallel.
 */
#include "nettest/iperf/iperf_request.hpp"

#include "nettest/iperf/unsupported_options.hpp"

namespace orbisk::nettest::iperf {
namespace {

// A query integer with a default for an empty value, checked against its range.
Result<int> Bounded(const http::Query& query, std::string_view name, std::string_view fallback,
                    int low, int high, std::string_view what) {
  // The default is substituted as text, so it takes the same parsing and range check as a given
  // value. Only an empty value gets it: a time of 0 is below the minimum of 1 and is refused.
  std::string_view text = query.Get(name);
  if (text.empty()) text = fallback;
  const std::int32_t value = http::QueryInt(text);
  if (value < low || value > high) {
    return {0, Error::New(std::string(what) + " must be between " + std::to_string(low) + " and " +
                          std::to_string(high))};
  }
  return {value, {}};
}

}  // namespace

Result<Iperf3Request> ReadIperf3Query(const http::Query& query) {
  if (std::optional<std::string> unsupported = UnsupportedOption(query)) {
    return {{}, Error::New(std::move(*unsupported))};
  }
  Iperf3Request request;
  request.host = std::string(query.Get("host"));
  if (request.host.empty()) return {{}, Error::New("host is empty")};

  std::int32_t port = http::QueryInt(query.Get("port"));
  // Unlike time and parallel, port treats a parsed 0 as not given and takes 5201; 70000 or a
  // negative number is still refused.
  if (port == 0) port = kDefaultPort;
  if (port < 1 || port > 65535) return {{}, Error::New("port must be between 1 and 65535")};
  request.port = port;

  Result<int> seconds = Bounded(query, "time", "5", kMinSeconds, kMaxSeconds, "time");
  if (seconds.err) return {{}, seconds.err};
  request.seconds = seconds.value;

  Result<int> streams = Bounded(query, "parallel", "1", 1, kMaxStreams, "parallel");
  if (streams.err) return {{}, streams.err};
  request.streams = streams.value;

  request.reverse = http::QueryInt(query.Get("reverse")) != 0;
  return {std::move(request), {}};
}

}  // namespace orbisk::nettest::iperf
