#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nettest/trace/error_queue.hpp"
#include "nettest/trace/hop_stats.hpp"

namespace orbisk::nettest::trace {

/// Hop limits run from 1 to this.
inline constexpr int kMaxHops = 30;
/// The hop limit stops growing this many silent hops past the last one that answered.
inline constexpr int kMaxSilentHops = 10;
/// An answer later than this after its probe counts as lost, unless the book is given another
/// bound.
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};

/// One reported hop.
struct HopReport {
  int ttl = 0;
  std::string host;                 // "???" when no probe of this hop was answered
  std::vector<std::string> others;  // further addresses that answered, load-balanced paths
  HopStats stats;
};

/// The bookkeeping of one path test, without sockets or clocks of its own: how far to probe,
/// which probe an answer belongs to, and the statistics of every hop. Its size is bounded by the
/// number of rounds it is made for (one entry per probe, at most kMaxHops per round).
class TraceBook {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit TraceBook(int rounds, std::chrono::milliseconds probe_timeout = kProbeTimeout);

  /// The highest hop limit to probe now: the hop where the path ended, or else kMaxSilentHops
  /// past the last hop that answered, and never more than kMaxHops.
  int Limit() const;

  /// Records a probe sent with hop limit `ttl` at `at` and returns its number (0, 1, 2, ...);
  /// nullopt when `ttl` is beyond Limit() or every probe the book was made for is spent.
  std::optional<std::uint16_t> Sent(int ttl, TimePoint at);

  /// Records an answer from `from` to probe `number`. A second answer to one probe, an answer
  /// that comes after the probe timeout and an unknown number are ignored. Any answer but
  /// kTimeExceeded and kOther ends the path at the probe's hop.
  void Answered(std::uint16_t number, const std::string& from, Answer answer, TimePoint at);

  /// True when every probe of the reported hops is answered or has timed out at `now`.
  bool Settled(TimePoint now) const;

  /// The hops to report: up to where the path ended, or else up to the highest hop probed.
  std::vector<HopReport> Hops() const;

 private:
  struct Probe {
    TimePoint sent_at;
    std::uint8_t ttl = 0;
    bool answered = false;
  };
  struct Hop {
    HopStats stats;
    HopAddresses addresses;
  };

  int ReportedHops() const;

  std::size_t capacity_;
  std::chrono::milliseconds probe_timeout_;
  std::vector<Probe> probes_;
  std::vector<Hop> hops_;  // index ttl - 1
  int highest_sent_ = 0;
  int last_answered_ = 0;
  std::optional<int> end_;
};

}  // namespace orbisk::nettest::trace
