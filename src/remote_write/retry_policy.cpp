/*
 * Decides how long to wait after a failed try, and words the console lines about an outage.
 * RetryPolicy holds just the current back-off, which NextWait grows and Reset takes back to the
 * start. OutageLog keeps a snapshot of the counters from when deliveries stopped; Failed and
 * Refused open an outage or add to it, and Delivered alone ends it, reporting the difference
 * between the counters then and now.
 */
#include "remote_write/retry_policy.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>

#include "base/duration_text.hpp"

namespace orbisk::remote_write {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Plural(std::uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

UnitRandom SeededRandom() {
  std::random_device device;
  // Two draws fill the 64-bit seed, the first in the upper half. The engine is shared because
  // copies of a std::function copy the lambda: they all advance one sequence instead of repeating
  // each other's numbers. It has no lock, so the copies must not be called at the same time.
  auto engine = std::make_shared<std::mt19937_64>((static_cast<std::uint64_t>(device()) << 32) ^
                                                  static_cast<std::uint64_t>(device()));
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// A derived limit is never below kFirstBackoff: an interval of 50 ms gives 1000 ms, not 500. A
// given limit is taken as it is, so 200 ms also lowers the first back-off to 200. backoff_ reads
// max_backoff_, which must therefore stay declared before it.
RetryPolicy::RetryPolicy(milliseconds interval, UnitRandom random,
                         std::optional<milliseconds> max_backoff)
    : max_backoff_(max_backoff ? *max_backoff
                               : std::max<milliseconds>(interval * 10, kFirstBackoff)),
      random_(std::move(random)),
      backoff_(std::min(kFirstBackoff, max_backoff_)) {}

milliseconds RetryPolicy::NextWait(std::optional<seconds> retry_after) {
  const milliseconds backoff = std::min(backoff_, max_backoff_);
  // The back-off grows on each call, even when Retry-After decides the wait. With a limit of 10 s
  // it runs 1, 2, 4, 8, 10, 10 s.
  backoff_ = std::min(backoff_ * 2, max_backoff_);
  double u = random_ ? random_() : 0.5;
  u = std::clamp(u, 0.0, 1.0);
  const milliseconds half = backoff / 2;
  // For a back-off of 4000 ms and u = 0.25 this is 2000 + 2000 * 0.25 = 2500 ms. Using backoff -
  // half instead of half again keeps the odd millisecond.
  milliseconds wait = half + milliseconds(static_cast<milliseconds::rep>(
                                 static_cast<double>((backoff - half).count()) * u));
  // Retry-After is not held to max_backoff_: a limit of 10 s and a request for 60 s give 60 s.
  if (retry_after) wait = std::max<milliseconds>(wait, *retry_after);
  return wait;
}

std::string StatusWithText(int status, const std::string& text) {
  if (text.empty()) return std::to_string(status);
  return std::to_string(status) + " \"" + text + "\"";
}

std::optional<std::string> OutageLog::Start(std::chrono::steady_clock::time_point now,
                                            const QueueCounters& counters, std::string what) {
  outage_ = Outage{now, counters, 0, 0, {}};
  return "remote write to " + receiver_ + ": " + what + "\n";
}

std::optional<std::string> OutageLog::Failed(std::chrono::steady_clock::time_point now,
                                             const std::string& reason,
                                             const QueueCounters& counters) {
  if (outage_) {
    ++outage_->failed_tries;
    return std::nullopt;
  }
  std::optional<std::string> line =
      Start(now, counters, "cannot deliver (" + reason + "); samples are kept and tried again");
  // Set after Start, which replaces the whole outage with zero counts.
  outage_->failed_tries = 1;
  return line;
}

std::optional<std::string> OutageLog::Refused(std::chrono::steady_clock::time_point now, int status,
                                              const std::string& text, std::size_t samples,
                                              const QueueCounters& counters) {
  const std::string refusal = StatusWithText(status, text);
  if (outage_) {
    if (outage_->refused_requests++ == 0) outage_->first_refusal = refusal;
    return std::nullopt;
  }
  // The counters already hold this request's drop; the outage counts it too.
  QueueCounters before = counters;
  // With 120 refused in total and 20 of them from this request, the outage starts at 100, so the
  // closing line counts those 20. The min keeps the subtraction from going below zero.
  before.dropped_refused -= std::min<std::uint64_t>(before.dropped_refused, samples);
  std::optional<std::string> line =
      Start(now, before,
            "refused (" + refusal + "); " + Plural(samples, "sample", "samples") +
                " dropped, not tried again");
  outage_->refused_requests = 1;
  outage_->first_refusal = refusal;
  return line;
}

std::optional<std::string> OutageLog::Delivered(std::chrono::steady_clock::time_point now,
                                                const QueueCounters& counters) {
  if (!outage_) return std::nullopt;
  const Outage o = std::move(*outage_);
  // Moving the value out leaves the optional engaged, so without the reset the outage would still
  // count as open.
  outage_.reset();
  const auto lasted = std::chrono::duration_cast<seconds>(now - o.start);
  std::string line = "remote write to " + receiver_ + ": delivering again after " +
                     base::DurationText(lasted) + ": " + Plural(o.failed_tries, "try", "tries") +
                     " failed";
  if (o.refused_requests > 0) {
    line += ", " + Plural(o.refused_requests, "request", "requests") + " refused (first " +
            o.first_refusal + ")";
  }
  line += "; samples dropped: " + std::to_string(counters.dropped_full - o.at_start.dropped_full) +
          " with the buffer full, " +
          std::to_string(counters.dropped_refused - o.at_start.dropped_refused) + " refused; " +
          std::to_string(counters.pending) + " waiting\n";
  return line;
}

}  // namespace orbisk::remote_write
