#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "remote_write/series.hpp"

namespace orbisk::remote_write {

/// How much the queue keeps and how much one request carries.
struct QueueOptions {
  std::chrono::milliseconds interval{15'000};  // between two samplings
  std::chrono::seconds buffer{3600};  // the history kept while the receiver cannot be reached
  std::size_t max_batch_samples = 2000;
};

/// The value of one series in one sampling.
struct SeriesValue {
  Labels labels;
  double value = 0;
};

/// What the queue has done with the samples it was given. The samples_total outcomes only grow.
struct QueueCounters {
  std::uint64_t sent = 0;             // accepted by the receiver
  std::uint64_t dropped_full = 0;     // the oldest, dropped to make room
  std::uint64_t dropped_refused = 0;  // in a request the receiver refused for good
  std::size_t pending = 0;            // queued now, the request being sent included
  std::optional<std::chrono::system_clock::time_point> last_success;
};

/// How a request ended.
enum class Delivery {
  kSent,     // the receiver took it
  kRefused,  // the receiver will never take it: its samples are dropped
  kFailed,   // to be tried again: its samples stay, oldest in the queue
};

/// One request's worth of the oldest samples, grouped by series, each series' samples oldest
/// first.
struct Batch {
  std::vector<Series> series;
  std::size_t samples = 0;
};

/// The samples waiting to be pushed, oldest first, in bounded memory. It holds at most
/// buffer ÷ interval samplings (at least one); beyond that the oldest sampling is dropped and
/// its samples counted as dropped_full. Each series' labels are kept once, however many of its
/// samples wait, so memory grows with series × samplings by one small record per sample.
///
/// A series that was in one sampling and is missing from the next gets the stale marker at the
/// next sampling's time, once, so that a receiver ends it at once.
///
/// One request at a time: NextBatch hands out the oldest samples and Finish says how their
/// request ended. While a request is out, nothing is dropped for room (its samples are the
/// oldest and may yet arrive); the bound is restored when it ends, so the queue exceeds it by the
/// samplings pushed during one request at most. Not thread-safe: one owner calls it.
class SampleQueue {
 public:
  explicit SampleQueue(QueueOptions options);

  /// Queues one sampling of every series, taken at `timestamp_ms` (milliseconds since the
  /// epoch). A series given twice keeps its first value. A sampling not later than the one
  /// before is refused with an error and nothing is queued: a receiver refuses samples older
  /// than those it holds, and would refuse the whole request that carries them.
  Error Push(std::int64_t timestamp_ms, const std::vector<SeriesValue>& values);

  /// The oldest samples, at most max_batch_samples, which stay queued until Finish. Empty when
  /// nothing waits. Must not be called again before Finish.
  Batch NextBatch();
  /// NextBatch into `batch`, reusing the room its series and their sample lists have.
  void NextBatch(Batch& batch);

  /// Ends the request of the last NextBatch: sent or refused samples leave the queue and are
  /// counted, failed ones stay where they were. `now` is the time a sent request ended.
  void Finish(Delivery delivery, std::chrono::system_clock::time_point now);

  /// True between NextBatch (with samples) and Finish.
  bool sending() const { return in_flight_ > 0; }
  std::size_t pending() const { return pending_; }
  /// The samplings kept at most (outside a request).
  std::size_t max_samplings() const { return max_samplings_; }
  QueueCounters counters() const;
  /// The label sets held, once each: the series of queued samples and of the latest sampling.
  std::size_t series_held() const { return ids_.size(); }

 private:
  using SeriesId = std::uint32_t;
  struct Point {
    SeriesId series;
    double value;
  };
  struct Sampling {
    std::int64_t timestamp_ms;
    std::vector<Point> points;
    std::size_t next = 0;  // points before it were sent or refused
  };
  struct Entry {
    Labels labels;
    std::uint32_t uses = 0;  // points that refer to it, and the latest sampling's list
  };

  SeriesId Intern(const Labels& labels);
  void Release(SeriesId id);
  // Removes the first `count` queued points (count <= pending_).
  void PopFront(std::size_t count);
  // Drops whole samplings, oldest first, while more than max_samplings_ are kept.
  void Trim();

  const QueueOptions options_;
  const std::size_t max_samplings_;
  std::deque<Sampling> samplings_;
  std::size_t pending_ = 0;
  std::size_t in_flight_ = 0;
  std::optional<std::int64_t> last_timestamp_ms_;
  std::vector<SeriesId> latest_;  // the series of the latest sampling, sorted
  std::vector<Entry> entries_;
  std::vector<SeriesId> free_ids_;
  std::vector<std::size_t> index_;  // NextBatch's, kept for its room
  std::unordered_map<Labels, SeriesId, LabelsHash> ids_;
  QueueCounters counters_;
};

}  // namespace orbisk::remote_write
