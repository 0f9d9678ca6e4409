#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orbisk::nettest::trace {

/// Round-trip statistics of one hop, in milliseconds, kept in constant space: the mean and the
/// sum of squared deviations are updated per answer (Welford), so no list of times is kept.
class HopStats {
 public:
  void Sent() { ++sent_; }
  void Answered(double ms);

  int sent() const { return sent_; }
  int received() const { return received_; }
  /// Lost probes as a percentage of those sent; 0 before any was sent.
  double LossPercent() const;
  /// The times of the answered probes; all 0 while none answered.
  double Last() const { return last_; }
  double Best() const { return best_; }
  double Worst() const { return worst_; }
  double Average() const { return mean_; }
  /// Sample standard deviation (divided by one less than the number of answers), as mtr reports
  /// it; 0 with fewer than two answers.
  double StDev() const;

 private:
  int sent_ = 0;
  int received_ = 0;
  double last_ = 0;
  double best_ = 0;
  double worst_ = 0;
  double mean_ = 0;
  double squares_ = 0;
};

/// The addresses that answered for one hop and how often. Load-balanced paths answer from
/// several; the count of distinct addresses kept is bounded, so a hop's memory is too.
class HopAddresses {
 public:
  static constexpr std::size_t kMaxAddresses = 8;

  void Add(const std::string& address);
  bool empty() const { return seen_.empty(); }
  /// The address that answered most (the first seen among equals).
  std::string Main() const;
  /// The others, most answers first, ties in the order first seen.
  std::vector<std::string> Others() const;

 private:
  std::vector<std::pair<std::string, int>> seen_;  // in the order first seen
};

}  // namespace orbisk::nettest::trace
