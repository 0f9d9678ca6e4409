/*
 * Records the probes sent and matches answers to them. Sent hands out a probe's number; Answered
 * uses it to find the probe, updates its hop's figures and may move the limit that the next Sent
 * obeys. Settled and Hops read the same state, cut off at the reported hops.
 */
#include "nettest/trace/trace_book.hpp"

#include <algorithm>

namespace orbisk::nettest::trace {

TraceBook::TraceBook(int rounds, std::chrono::milliseconds probe_timeout)
    : capacity_(static_cast<std::size_t>(std::max(rounds, 0)) * kMaxHops),
      probe_timeout_(probe_timeout),
      hops_(kMaxHops) {
  probes_.reserve(capacity_);
}

int TraceBook::Limit() const {
  if (end_) return *end_;
  // With no answer yet this is 0 + 10 = 10; an answer at hop 7 raises it to 17, and one at hop 25
  // is capped at 30.
  return std::min(kMaxHops, last_answered_ + kMaxSilentHops);
}

std::optional<std::uint16_t> TraceBook::Sent(int ttl, TimePoint at) {
  if (ttl < 1 || ttl > Limit() || probes_.size() >= capacity_) return std::nullopt;
  // The number is the index into probes_, so entries must never be removed or reordered.
  const auto number = static_cast<std::uint16_t>(probes_.size());
  probes_.push_back(Probe{at, static_cast<std::uint8_t>(ttl), false});
  hops_[ttl - 1].stats.Sent();
  highest_sent_ = std::max(highest_sent_, ttl);
  return number;
}

void TraceBook::Answered(std::uint16_t number, const std::string& from, Answer answer,
                         TimePoint at) {
  if (number >= probes_.size() || answer == Answer::kOther) return;
  Probe& probe = probes_[number];
  if (probe.answered || at - probe.sent_at > probe_timeout_) return;
  probe.answered = true;
  const int ttl = probe.ttl;
  Hop& hop = hops_[ttl - 1];
  hop.stats.Answered(std::chrono::duration<double, std::milli>(at - probe.sent_at).count());
  hop.addresses.Add(from);
  // The end only moves nearer: probes with higher limits reach the target too, so ends seen at 9
  // and then 7 leave it at 7.
  if (answer != Answer::kTimeExceeded && (!end_ || ttl < *end_)) end_ = ttl;
  last_answered_ = std::max(last_answered_, ttl);
}

int TraceBook::ReportedHops() const {
  return end_ ? std::min(*end_, highest_sent_) : highest_sent_;
}

bool TraceBook::Settled(TimePoint now) const {
  const int reported = ReportedHops();
  return std::all_of(probes_.begin(), probes_.end(), [&](const Probe& probe) {
    // Probes beyond the reported hops do not hold up the finish, answered or not.
    return probe.answered || probe.ttl > reported || now - probe.sent_at >= probe_timeout_;
  });
}

std::vector<HopReport> TraceBook::Hops() const {
  std::vector<HopReport> report;
  const int reported = ReportedHops();
  for (int ttl = 1; ttl <= reported; ++ttl) {
    const Hop& hop = hops_[ttl - 1];
    HopReport entry;
    entry.ttl = ttl;
    entry.host = hop.addresses.empty() ? "???" : hop.addresses.Main();
    entry.others = hop.addresses.Others();
    entry.stats = hop.stats;
    report.push_back(std::move(entry));
  }
  return report;
}

}  // namespace orbisk::nettest::trace
