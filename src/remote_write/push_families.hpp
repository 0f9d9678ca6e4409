#pragma once

#include "remote_write/sample_queue.hpp"
#include "stat/metrics/sink.hpp"

namespace orbisk::remote_write {

/// The families that report the push itself, from its counters:
/// orbisk_remote_write_samples_total {outcome="sent|dropped_full|dropped_refused"},
/// orbisk_remote_write_last_success_timestamp_seconds (0 before the first success) and
/// orbisk_remote_write_pending_samples.
void AppendPushFamilies(stat::metrics::MetricSink& sink, const QueueCounters& counters);

}  // namespace orbisk::remote_write
