#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "remote_write/io/push_client.hpp"
#include "remote_write/retry_policy.hpp"
#include "remote_write/sample_queue.hpp"

namespace orbisk::remote_write::io {

/// Everything the push needs to run.
struct PusherSettings {
  ClientSettings client;
  QueueOptions queue;
  /// The longest back-off between tries; none: the interval × 10 (RetryPolicy).
  std::optional<std::chrono::milliseconds> max_backoff;
};

/// The push to one receiver: samplings are queued (SampleQueue) and sent oldest first, one
/// request at a time, the next as soon as the receiver has taken the last; failed requests are
/// tried again after RetryPolicy's wait, refused ones dropped; OutageLog's lines go to `console`.
/// Runs on `executor` (the I/O context of one thread, or a strand), never blocking it; Add and
/// counters may be called from any thread.
class Pusher : public std::enable_shared_from_this<Pusher> {
 public:
  /// Writes one whole console line (with its line feed); must not block.
  using Console = std::function<void(const std::string&)>;

  /// A pusher for `settings`; the TLS files are read now, and their errors returned.
  static Result<std::shared_ptr<Pusher>> Make(asio::any_io_executor executor,
                                              PusherSettings settings, Console console,
                                              UnitRandom random);

  /// Queues one sampling (see SampleQueue::Push) and starts a request if none is out. A
  /// sampling not later than the last (the clock went back) is left out; a console line says so
  /// when the first is, and another when samplings are taken again, with their count.
  void Add(std::int64_t timestamp_ms, std::vector<SeriesValue> values);

  /// The counters as of the last change, from any thread.
  QueueCounters counters() const;

  /// Stops the push: no more retries; what waits gets one last try within `bound` (a request
  /// out goes on; after the first failure nothing more is tried), then `done` is called on the
  /// executor, once, at `bound` at the latest. Samplings added after this are ignored.
  void Stop(std::chrono::milliseconds bound, std::function<void()> done);

 private:
  Pusher(asio::any_io_executor executor, std::shared_ptr<PushClient> client,
         PusherSettings settings, Console console, UnitRandom random);

  void Queue(std::int64_t timestamp_ms, const std::vector<SeriesValue>& values);
  void Kick();
  void OnAnswer(std::size_t samples, PushAnswer answer);
  void Publish();
  void Say(const std::optional<std::string>& line);
  void EndStop();

  asio::any_io_executor executor_;
  std::shared_ptr<PushClient> client_;
  Console console_;
  SampleQueue queue_;
  Batch batch_;          // the request's samples, its room kept for the next
  std::string message_;  // the request's message before compression, likewise
  RetryPolicy policy_;
  OutageLog log_;
  asio::steady_timer wait_;     // the back-off before the next try
  asio::steady_timer stop_by_;  // the bound of the last try
  bool waiting_ = false;        // a back-off is running
  bool stopping_ = false;
  std::uint64_t samplings_left_out_ = 0;  // in a row, for the clock going back
  std::function<void()> stopped_;         // Stop's `done`, until called

  mutable std::mutex counters_mutex_;
  QueueCounters counters_;
};

}  // namespace orbisk::remote_write::io
