#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "remote_write/sample_queue.hpp"

namespace orbisk::remote_write {

/// A source of numbers drawn uniformly from [0, 1). Production draws from a seeded engine; tests
/// give a fixed sequence.
using UnitRandom = std::function<double()>;

/// Draws from an engine seeded from the system's random source, so that agents started
/// together spread their tries apart.
UnitRandom SeededRandom();

/// The first wait after a failed try, before jitter.
inline constexpr std::chrono::milliseconds kFirstBackoff{1000};

/// How long to wait after each failed try of a request: exponential back-off from
/// kFirstBackoff, doubling up to the interval × 10, with jitter that spreads the tries of many
/// agents (each wait drawn from [half, all] of the back-off). A Retry-After from the receiver is
/// honoured: the wait is never shorter than it asks, whatever the back-off.
class RetryPolicy {
 public:
  /// `max_backoff`, when given, replaces the interval × 10 (the tests shorten it).
  RetryPolicy(std::chrono::milliseconds interval, UnitRandom random,
              std::optional<std::chrono::milliseconds> max_backoff = std::nullopt);

  /// The wait before the next try, after a try that failed (a network error, 5xx or 429).
  std::chrono::milliseconds NextWait(std::optional<std::chrono::seconds> retry_after);
  /// After a request that the receiver answered for good (taken or refused): the next failure
  /// waits kFirstBackoff again.
  void Reset() { backoff_ = std::min(kFirstBackoff, max_backoff_); }

  std::chrono::milliseconds max_backoff() const { return max_backoff_; }

 private:
  const std::chrono::milliseconds max_backoff_;
  UnitRandom random_;
  std::chrono::milliseconds backoff_;
};

/// The console lines of the push: one when deliveries stop (the first failed or refused
/// request after a success, or since the start), none for the tries that follow, and one when
/// a request is taken again, with what the outage cost: the failed tries, the refused requests
/// (the first one's status and text), the samples dropped each way, and the samples still
/// waiting. `receiver` names the write endpoint in the lines; it must hold no secret.
class OutageLog {
 public:
  explicit OutageLog(std::string receiver) : receiver_(std::move(receiver)) {}

  /// A try failed and will be repeated: `reason` is the network error, or the status with the
  /// receiver's first line of text. A line when this starts an outage.
  std::optional<std::string> Failed(std::chrono::steady_clock::time_point now,
                                    const std::string& reason, const QueueCounters& counters);
  /// The receiver refused a request for good (`status`, its first line of text `text`) and its
  /// `samples` were dropped. A line when this starts an outage; otherwise the first refusal of
  /// the outage is kept for the closing line.
  std::optional<std::string> Refused(std::chrono::steady_clock::time_point now, int status,
                                     const std::string& text, std::size_t samples,
                                     const QueueCounters& counters);
  /// A request was taken. The closing line when an outage ends.
  std::optional<std::string> Delivered(std::chrono::steady_clock::time_point now,
                                       const QueueCounters& counters);

  bool in_outage() const { return outage_.has_value(); }

 private:
  struct Outage {
    std::chrono::steady_clock::time_point start;
    QueueCounters at_start;
    std::uint64_t failed_tries = 0;
    std::uint64_t refused_requests = 0;
    std::string first_refusal;  // "400: text", kept for the closing line
  };
  std::optional<std::string> Start(std::chrono::steady_clock::time_point now,
                                   const QueueCounters& counters, std::string what);

  std::string receiver_;
  std::optional<Outage> outage_;
};

/// "400" with the receiver's text as the lines quote it: `400 "text"`, or "400" alone.
std::string StatusWithText(int status, const std::string& text);

}  // namespace orbisk::remote_write
