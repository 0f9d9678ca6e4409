/*
 * Queues samples as samplings in a deque and stores each series' labels once in entries_, under a
 * small id with a use count. Push turns values into points, adds a stale marker for each series
 * that has gone, and trims the queue unless a request is out. NextBatch copies points from the
 * front without removing them and remembers their number in in_flight_. Finish uses that number to
 * remove the same points or leave them, so the front must not move between the two calls. Points
 * leave through PopFront, which also gives back their uses.
 */
#include "remote_write/sample_queue.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace orbisk::remote_write {
namespace {

std::size_t MaxSamplings(const QueueOptions& options) {
  // An interval of zero would divide by zero below, so such options keep a single sampling.
  if (options.interval.count() <= 0) return 1;
  // The division is done in milliseconds and rounds down: 3600 s / 15000 ms is 240, and 50 s /
  // 15000 ms is 3. A buffer shorter than the interval gives 0, raised to 1.
  return static_cast<std::size_t>(std::max<std::int64_t>(1, options.buffer / options.interval));
}

}  // namespace

SampleQueue::SampleQueue(QueueOptions options)
    : options_(options), max_samplings_(MaxSamplings(options)) {}

// Returns the id of the labels and adds one use, which the caller must give back through Release.
// Freed ids are taken first, so entries_ grows only to the largest number of series held at one
// time.
SampleQueue::SeriesId SampleQueue::Intern(const Labels& labels) {
  auto [it, added] = ids_.try_emplace(labels, 0);
  if (added) {
    if (free_ids_.empty()) {
      it->second = static_cast<SeriesId>(entries_.size());
      entries_.push_back({labels, 0});
    } else {
      it->second = free_ids_.back();
      free_ids_.pop_back();
      entries_[it->second] = {labels, 0};
    }
  }
  // A new entry starts at 0 uses, so this counts the caller's use for new and known series alike.
  ++entries_[it->second].uses;
  return it->second;
}

void SampleQueue::Release(SeriesId id) {
  Entry& entry = entries_[id];
  if (--entry.uses > 0) return;
  // The entry's labels are the key to erase, so they are cleared only afterwards. From here the id
  // may be given to another series.
  ids_.erase(entry.labels);
  entry.labels = {};
  free_ids_.push_back(id);
}

Error SampleQueue::Push(std::int64_t timestamp_ms, const std::vector<SeriesValue>& values) {
  // Checked before anything changes, so a refused sampling leaves the queue, latest_ and the last
  // timestamp as they were.
  if (last_timestamp_ms_ && timestamp_ms <= *last_timestamp_ms_) {
    return Error::New("a sampling at " + std::to_string(timestamp_ms) +
                      " ms is not later than the one before, at " +
                      std::to_string(*last_timestamp_ms_) + " ms");
  }
  last_timestamp_ms_ = timestamp_ms;

  Sampling sampling{timestamp_ms, {}, 0};
  sampling.points.reserve(values.size());
  std::vector<SeriesId> present;
  present.reserve(values.size());
  std::vector<bool> seen(entries_.size());
  for (const SeriesValue& v : values) {
    const SeriesId id = Intern(v.labels);  // the point's use
    // Intern may have added an entry, which puts the new id past the end of seen.
    if (id >= seen.size()) seen.resize(entries_.size());
    if (seen[id]) {  // given twice: the first value stays
      // Gives back the use Intern has just added. The first point still holds its own, so the
      // entry stays.
      Release(id);
      continue;
    }
    seen[id] = true;
    present.push_back(id);
    sampling.points.push_back({id, v.value});
  }
  // set_difference needs both ranges sorted; latest_ is the sorted present list of an earlier
  // Push.
  std::sort(present.begin(), present.end());

  // The series of the sampling before that are gone now end with the stale marker.
  std::vector<SeriesId> gone;
  // With latest_ {1, 2, 5} and present {2, 5, 7}, gone is {1}. As latest_ is then replaced by
  // present, series 1 is not marked again next time.
  std::set_difference(latest_.begin(), latest_.end(), present.begin(), present.end(),
                      std::back_inserter(gone));
  for (SeriesId id : gone) {
    // The marker is a point like the others and needs its own use, which PopFront releases.
    ++entries_[id].uses;
    sampling.points.push_back({id, kStaleMarker});
  }
  // The latest list holds one use of each series in it.
  for (SeriesId id : present) ++entries_[id].uses;
  // Each series released here has a point in this sampling, a value or a marker, so no entry is
  // freed while that point waits.
  for (SeriesId id : latest_) Release(id);
  latest_ = std::move(present);

  // Counted before the move below, which takes the points away.
  pending_ += sampling.points.size();
  // A sampling without points would take up one of the max_samplings_ places and carry nothing.
  if (!sampling.points.empty()) samplings_.push_back(std::move(sampling));
  // in_flight_ counts from the front of the queue. Dropping points there now would make Finish
  // remove ones that were not in the request.
  if (in_flight_ == 0) Trim();
  return {};
}

Batch SampleQueue::NextBatch() {
  Batch batch;
  NextBatch(batch);
  return batch;
}

void SampleQueue::NextBatch(Batch& batch) {
  // The series' sample lists of the batch before are cleared, not freed: a steady push reuses
  // their room. A long list (a series drained after an outage) is freed, so that the room kept
  // stays small.
  constexpr std::size_t kKeptRoom = 64;
  std::size_t used = 0;
  batch.samples = 0;
  constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  index_.assign(entries_.size(), kAbsent);  // series -> place in batch.series
  for (const Sampling& sampling : samplings_) {
    for (std::size_t i = sampling.next; i < sampling.points.size(); ++i) {
      // A batch may end inside a sampling. With a limit of 2000 and samplings of 900 points it
      // takes 900, 900 and 200; once these are sent, the third sampling has next at 200.
      if (batch.samples == options_.max_batch_samples) break;
      const Point& point = sampling.points[i];
      std::size_t& place = index_[point.series];
      // The first point of a series in this batch claims the next place; later ones find it
      // through index_. Samplings are read oldest first, so each sample list comes out in time
      // order.
      if (place == kAbsent) {
        place = used++;
        if (place == batch.series.size()) batch.series.emplace_back();
        Series& series = batch.series[place];
        series.labels = entries_[point.series].labels;
        series.samples.clear();
        if (series.samples.capacity() > kKeptRoom) series.samples.shrink_to_fit();
      }
      batch.series[place].samples.push_back({sampling.timestamp_ms, point.value});
      ++batch.samples;
    }
    if (batch.samples == options_.max_batch_samples) break;
  }
  // Cuts off series left over from a larger batch before.
  batch.series.resize(used);
  in_flight_ = batch.samples;
}

void SampleQueue::Finish(Delivery delivery, std::chrono::system_clock::time_point now) {
  const std::size_t count = in_flight_;
  in_flight_ = 0;
  switch (delivery) {
    case Delivery::kSent:
      // Pushes made during the request only added at the back, so the first count points are still
      // those of the batch.
      PopFront(count);
      counters_.sent += count;
      counters_.last_success = now;
      break;
    case Delivery::kRefused:
      PopFront(count);
      counters_.dropped_refused += count;
      break;
    case Delivery::kFailed:
      break;
  }
  // Restores the bound that Push left alone during the request. After a failure this may drop
  // samples that were just tried.
  Trim();
}

void SampleQueue::PopFront(std::size_t count) {
  while (count > 0) {
    Sampling& front = samplings_.front();
    // A queued sampling has at least one point left, since Push queues no empty one and finished
    // ones are popped below, so each pass makes progress.
    const std::size_t here = std::min(count, front.points.size() - front.next);
    for (std::size_t i = front.next; i < front.next + here; ++i) Release(front.points[i].series);
    front.next += here;
    pending_ -= here;
    count -= here;
    if (front.next == front.points.size()) samplings_.pop_front();
  }
}

void SampleQueue::Trim() {
  while (samplings_.size() > max_samplings_) {
    const Sampling& front = samplings_.front();
    // Only what is left of the sampling counts as dropped: with 900 points and next at 200, that
    // is 700.
    const std::size_t count = front.points.size() - front.next;
    PopFront(count);
    counters_.dropped_full += count;
  }
}

QueueCounters SampleQueue::counters() const {
  // The pending figure is kept in pending_ and filled in on the copy only.
  QueueCounters c = counters_;
  c.pending = pending_;
  return c;
}

}  // namespace orbisk::remote_write
