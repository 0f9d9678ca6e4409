/*
 * Accumulates one hop's round-trip times and answering addresses. Times are folded into running
 * figures as they arrive, while addresses are ranked only when asked for.
 */
#include "nettest/trace/hop_stats.hpp"

#include <algorithm>
#include <cmath>

namespace orbisk::nettest::trace {

void HopStats::Answered(double ms) {
  ++received_;
  last_ = ms;
  if (received_ == 1) {
    best_ = worst_ = mean_ = ms;
    squares_ = 0;
    return;
  }
  best_ = std::min(best_, ms);
  worst_ = std::max(worst_, ms);
  const double delta = ms - mean_;
  mean_ += delta / received_;
  // Uses the deviation from both the old and the new mean: after 10 and 20 ms the mean is 15 and
  // the sum 10 * 5 = 50, so StDev gives sqrt(50 / 1), about 7.07.
  squares_ += delta * (ms - mean_);
}

double HopStats::LossPercent() const {
  if (sent_ == 0) return 0;
  const int lost = std::max(sent_ - received_, 0);
  return 100.0 * lost / sent_;
}

double HopStats::StDev() const {
  if (received_ < 2) return 0;
  return std::sqrt(std::max(squares_, 0.0) / (received_ - 1));
}

void HopAddresses::Add(const std::string& address) {
  for (auto& [known, count] : seen_) {
    if (known == address) {
      ++count;
      return;
    }
  }
  // Once eight addresses are kept, a new one is ignored, but known ones still count.
  if (seen_.size() < kMaxAddresses) seen_.emplace_back(address, 1);
}

namespace {

// Most answers first; stable, so equal counts keep the order first seen.
std::vector<std::pair<std::string, int>> ByAnswers(std::vector<std::pair<std::string, int>> seen) {
  std::stable_sort(seen.begin(), seen.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return seen;
}

}  // namespace

std::string HopAddresses::Main() const {
  if (seen_.empty()) return {};
  return ByAnswers(seen_).front().first;
}

std::vector<std::string> HopAddresses::Others() const {
  std::vector<std::string> others;
  auto ranked = ByAnswers(seen_);
  // Starts at 1 because entry 0 is the one Main returns.
  for (std::size_t i = 1; i < ranked.size(); ++i) others.push_back(ranked[i].first);
  return others;
}

}  // namespace orbisk::nettest::trace
