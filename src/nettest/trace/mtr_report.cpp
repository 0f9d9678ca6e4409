#include "nettest/trace/mtr_report.hpp"

#include <algorithm>
#include <cmath>

#include "nettest/trace/probe_packets.hpp"

namespace orbisk::nettest::trace {
namespace {

// mtr writes its figures as reals of five significant digits: 0.0, 0.124, 66.666, 1237.6.
constexpr int kDigits = 5;

// Times to the microsecond, mtr's own resolution.
http::json::Real Time(double ms) { return {std::round(ms * 1000) / 1000, kDigits}; }

// The loss in thousandths of a percent, cut rather than rounded (4 of 6 lost is 66.666), in
// integers so that 3 of 5 is exactly 60.
http::json::Real Loss(const HopStats& stats) {
  if (stats.sent() <= 0) return {0, kDigits};
  const long long lost = std::max(stats.sent() - stats.received(), 0);
  return {static_cast<double>(lost * 100000 / stats.sent()) / 1000, kDigits};
}

http::json::Value Hub(const HopReport& hop) {
  const HopStats& stats = hop.stats;
  http::json::Record hub{
      {"count", hop.ttl},
      {"host", hop.host},
      {"Loss%", Loss(stats)},
      {"Snt", stats.sent()},
      {"Last", Time(stats.Last())},
      {"Avg", Time(stats.Average())},
      {"Best", Time(stats.Best())},
      {"Wrst", Time(stats.Worst())},
      {"StDev", Time(stats.StDev())},
  };
  if (!hop.others.empty()) {
    http::json::Array others(hop.others.begin(), hop.others.end());
    hub.emplace_back("others", std::move(others));
  }
  return hub;
}

}  // namespace

http::json::Value MtrReport(const ReportHeader& header, const std::vector<HopReport>& hops) {
  http::json::Record mtr{
      {"src", header.src},
      {"dst", header.dst},
      {"tos", 0},
      {"tests", header.tests},
      {"psize", std::to_string(kPacketSize)},
      {"bitpattern", "0x00"},
  };
  http::json::Array hubs;
  hubs.reserve(hops.size());
  for (const HopReport& hop : hops) hubs.push_back(Hub(hop));
  http::json::Record report{{"mtr", std::move(mtr)}, {"hubs", std::move(hubs)}};
  return http::json::Record{{"report", std::move(report)}};
}

}  // namespace orbisk::nettest::trace
