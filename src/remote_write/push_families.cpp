/*
 * Reports one snapshot of the queue's counters to a metric sink, opening each family before adding
 * its series; the three outcomes share one family and differ by label.
 */
#include "remote_write/push_families.hpp"

#include <chrono>
#include <cstdint>

namespace orbisk::remote_write {

using stat::metrics::MetricType;

void AppendPushFamilies(stat::metrics::MetricSink& sink, const QueueCounters& counters) {
  sink.Family("orbisk_remote_write_samples_total",
              "Samples taken for the central store, by what became of them: sent, dropped_full "
              "(the oldest, past buffer_seconds) or dropped_refused (refused by the receiver).",
              MetricType::kCounter);
  sink.Series({{"outcome", "sent"}}, counters.sent);
  sink.Series({{"outcome", "dropped_full"}}, counters.dropped_full);
  sink.Series({{"outcome", "dropped_refused"}}, counters.dropped_refused);

  sink.Family("orbisk_remote_write_last_success_timestamp_seconds",
              "When the receiver last took a request, in seconds since the epoch; 0 before the "
              "first.",
              MetricType::kGauge);
  // The value stays 0 until a success is recorded. Converting to a duration of double keeps the
  // fraction of a second: 1500 ms after the epoch gives 1.5.
  double last = 0;
  if (counters.last_success) {
    last = std::chrono::duration<double>(counters.last_success->time_since_epoch()).count();
  }
  sink.Series({}, last);

  sink.Family("orbisk_remote_write_pending_samples",
              "Samples waiting to be sent, the request in flight included.", MetricType::kGauge);
  sink.Series({}, static_cast<std::uint64_t>(counters.pending));
}

}  // namespace orbisk::remote_write
