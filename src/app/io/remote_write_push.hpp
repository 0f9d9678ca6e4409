#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/remote_write_conf.hpp"
#include "base/error.hpp"
#include "remote_write/io/pusher.hpp"
#include "remote_write/series.hpp"
#include "remote_write/series_sink.hpp"
#include "stat/host_root.hpp"
#include "stat/metrics/collectors.hpp"

namespace orbisk::app {

namespace asio = boost::asio;

/// The push of the metric families to a central store, apart from serving: one thread of its
/// own runs the sampling timer, the queue and the requests (remote_write::io::Pusher), and one
/// more takes the samplings, which read files and may block, so that neither a slow receiver
/// nor a slow sampling ever holds the server or each other.
class RemoteWritePush {
 public:
  /// Everything the push needs, its files read and checked now (the token or password file, the
  /// TLS files); the errors name the setting and the file. Nothing runs before Start.
  /// `scrape`: the collectors and their exclusions, as /metrics has them, and `host_root` where
  /// it asks the filesystems' usage; `host_name` the default of the instance label.
  static Result<std::unique_ptr<RemoteWritePush>> Make(
      const RemoteWriteConf& conf, stat::metrics::ScrapeOptions scrape,
      std::shared_ptr<const stat::HostRoot> host_root, const std::string& host_name,
      PushOptions options);
  ~RemoteWritePush();
  RemoteWritePush(const RemoteWritePush&) = delete;
  RemoteWritePush& operator=(const RemoteWritePush&) = delete;

  /// The start-up line: the receiver, the interval and the authentication, its secret masked.
  std::string StartupLine() const;
  /// Writes the push's own families (its counters) to a sink: for /metrics and each sampling.
  std::function<void(stat::metrics::MetricSink&)> Families() const;

  /// Takes the first sampling now and one every interval after it.
  void Start();
  /// Ends the push: one last sampling, so that the receiver gets the figures of the last
  /// seconds, then what waits gets one last try; all within `final_try` (neither when 0), then
  /// the threads end. The last sampling has at most half of it, and is left out when the
  /// sampling before took more than a tenth (a sluggish host), or when one is being taken (it
  /// is the last then). Returns within the final try and a moment more.
  void Stop(std::chrono::milliseconds final_try);
  /// Stop with PushOptions::final_try.
  void Stop() { Stop(options_.final_try); }

 private:
  RemoteWritePush(const RemoteWriteConf& conf, stat::metrics::ScrapeOptions scrape,
                  std::vector<remote_write::Label> labels, PushOptions options);

  void Tick();
  void Sample();
  void StopPusher();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::thread_pool sampler_{1};
  asio::steady_timer tick_;
  std::chrono::steady_clock::time_point next_tick_;
  const std::chrono::milliseconds interval_;
  const PushOptions options_;
  stat::metrics::ScrapeOptions scrape_;
  std::shared_ptr<const stat::HostRoot> host_root_;
  stat::metrics::ExtraFamilies families_;  // the push's own, pushed with the others
  // On the sampler's thread, one sampling at a time: it keeps the label sets between them.
  remote_write::SeriesSink sink_;
  std::string startup_line_;
  std::shared_ptr<remote_write::io::Pusher> pusher_;
  bool sampling_ = false;  // on the push's thread: a sampling is being taken
  bool stopping_ = false;  // on the push's thread
  // On the push's thread, during the stop: its end, the wait for the last sampling, and what
  // ends the stop once the pusher has made its last try.
  std::chrono::steady_clock::time_point stop_by_;
  asio::steady_timer last_sampling_;
  std::function<void()> stopped_;
  std::chrono::steady_clock::duration sampling_took_{};  // the last sampling's, on the push's
  std::int64_t last_timestamp_ms_ = 0;                   // on the sampler's thread
  std::thread thread_;
  bool stopped_once_ = false;
};

}  // namespace orbisk::app
