#pragma once

#include <string>
#include <vector>

#include "http/json.hpp"
#include "nettest/trace/trace_book.hpp"

namespace orbisk::nettest::trace {

/// What the report says about the test as a whole.
struct ReportHeader {
  std::string src;  // this host's name
  std::string dst;  // the host as the client asked for it
  int tests = 0;    // probes per hop
};

/// The report in the shape of `mtr --json`:
/// {"report":{"mtr":{"src","dst","tos","tests","psize","bitpattern"},"hubs":[...]}}, one hub per
/// hop with "count" (the hop limit), "host", "Loss%", "Snt", "Last", "Avg", "Best", "Wrst" and
/// "StDev", in that order, and "others" after them when more addresses answered. Member types
/// and number forms are mtr's: "tos" and the counts are integers, "psize" is text, and the loss
/// and the times (milliseconds to the microsecond) are reals of five significant digits that
/// always carry a fraction (0.0, 0.124, 66.666).
http::json::Value MtrReport(const ReportHeader& header, const std::vector<HopReport>& hops);

}  // namespace orbisk::nettest::trace
