#include "nettest/trace/mtr_report.hpp"

#include <cmath>

#include "nettest/trace/probe_packets.hpp"

namespace orbisk::nettest::trace {
namespace {

double Hundredths(double value) { return std::round(value * 100) / 100; }

http::json::Value Hub(const HopReport& hop) {
  const HopStats& stats = hop.stats;
  http::json::Record hub{
      {"count", hop.ttl},
      {"host", hop.host},
      {"Loss%", Hundredths(stats.LossPercent())},
      {"Snt", stats.sent()},
      {"Last", Hundredths(stats.Last())},
      {"Avg", Hundredths(stats.Average())},
      {"Best", Hundredths(stats.Best())},
      {"Wrst", Hundredths(stats.Worst())},
      {"StDev", Hundredths(stats.StDev())},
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
      {"tos", "0x0"},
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
