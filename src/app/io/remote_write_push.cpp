#include "app/io/remote_write_push.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <future>
#include <utility>

#include "app/remote_write_auth.hpp"
#include "base/console.hpp"
#include "remote_write/push_families.hpp"
#include "remote_write/series_sink.hpp"
#include "remote_write/url.hpp"
#include "stat/sources.hpp"

namespace orbisk::app {
namespace {

using SystemClock = std::chrono::system_clock;

// The labels every series is pushed with: job and instance by default, then the configured
// ones, which may replace them (or, empty, leave them out).
std::vector<remote_write::Label> PushedLabels(const RemoteWriteConf& conf,
                                              const std::string& host_name) {
  std::vector<remote_write::Label> labels = {{"instance", host_name}, {"job", "orbisk"}};
  for (const auto& [name, value] : conf.Labels) {
    auto same = [&name](const remote_write::Label& l) { return l.name == name; };
    std::erase_if(labels, same);
    labels.push_back({name, value});
  }
  return labels;
}

}  // namespace

Result<std::unique_ptr<RemoteWritePush>> RemoteWritePush::Make(
    const RemoteWriteConf& conf, stat::metrics::ScrapeOptions scrape,
    std::shared_ptr<const stat::HostRoot> host_root, const std::string& host_name,
    PushOptions options) {
  Result<remote_write::Url> url = remote_write::ParseUrl(conf.Url);
  if (url.err) return {nullptr, Error::New("remote_write: url: " + url.err.message())};
  Result<std::string> authorization = ReadAuthorization(conf);
  if (authorization.err)
    return {nullptr, Error::New("remote_write: " + authorization.err.message())};

  std::unique_ptr<RemoteWritePush> push(
      new RemoteWritePush(conf, std::move(scrape), PushedLabels(conf, host_name), options));
  remote_write::io::PusherSettings settings;
  settings.client.url = url.value;
  settings.client.tls_ca_file = conf.TlsCaFile;
  settings.client.tls_client_cert = conf.TlsClientCert;
  settings.client.tls_client_key = conf.TlsClientKey;
  settings.client.authorization = std::move(authorization.value);
  settings.client.timeout = std::chrono::seconds(conf.TimeoutSeconds);
  settings.queue.interval = push->interval_;
  settings.queue.buffer = std::chrono::seconds(conf.BufferSeconds);
  settings.max_backoff = options.max_backoff;
  // Problems of the push are told on standard error, once per outage.
  Result<std::shared_ptr<remote_write::io::Pusher>> pusher = remote_write::io::Pusher::Make(
      push->io_.get_executor(), std::move(settings),
      [](const std::string& line) { base::WriteStderr(line); }, remote_write::SeededRandom());
  if (pusher.err) return {nullptr, Error::New("remote_write: " + pusher.err.message())};
  push->pusher_ = std::move(pusher.value);
  push->host_root_ = std::move(host_root);
  push->families_ = push->Families();

  std::string line = "Remote write: " + url.value.Display() + " every " +
                     std::to_string(conf.IntervalSeconds) + " s";
  if (const std::string auth = ShownAuthorization(conf); !auth.empty()) line += ", " + auth;
  push->startup_line_ = line + "\n";
  return {std::move(push), {}};
}

RemoteWritePush::RemoteWritePush(const RemoteWriteConf& conf, stat::metrics::ScrapeOptions scrape,
                                 std::vector<remote_write::Label> labels, PushOptions options)
    : keep_running_(io_.get_executor()),
      tick_(io_),
      interval_(options.interval.value_or(std::chrono::seconds(conf.IntervalSeconds))),
      options_(options),
      scrape_(std::move(scrape)),
      sink_(std::move(labels)),
      last_sampling_(io_) {}

RemoteWritePush::~RemoteWritePush() { Stop(std::chrono::milliseconds(0)); }

std::string RemoteWritePush::StartupLine() const { return startup_line_; }

std::function<void(stat::metrics::MetricSink&)> RemoteWritePush::Families() const {
  // A weak reference: the handlers that hold this may outlive the push (the router is torn down
  // after it), and the last reference to the pusher must go with the push, whose I/O context
  // its timers belong to.
  return
      [weak = std::weak_ptr<remote_write::io::Pusher>(pusher_)](stat::metrics::MetricSink& sink) {
        if (const auto pusher = weak.lock()) {
          remote_write::AppendPushFamilies(sink, pusher->counters());
        }
      };
}

void RemoteWritePush::Start() {
  if (thread_.joinable() || stopped_once_) return;
  asio::post(io_, [this] {
    next_tick_ = std::chrono::steady_clock::now();
    Tick();
  });
  thread_ = std::thread([this] {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        base::WriteStderr(std::string("remote write: ") + e.what() + "\n");
      }
    }
  });
}

void RemoteWritePush::Tick() {
  if (stopping_) return;
  Sample();
  // On a fixed schedule: a slow sampling does not push the next ones later.
  next_tick_ += interval_;
  const auto now = std::chrono::steady_clock::now();
  while (next_tick_ <= now) next_tick_ += interval_;
  tick_.expires_at(next_tick_);
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Tick();
  });
}

void RemoteWritePush::Sample() {
  // A sampling still being taken when the next is due (a sluggish file system) makes that one
  // wait for the next tick rather than pile up.
  if (sampling_) return;
  sampling_ = true;
  asio::post(sampler_, [this] {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t timestamp_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now().time_since_epoch())
            .count();
    // A last sampling at the stop in the same millisecond as the one before adds nothing.
    if (timestamp_ms != last_timestamp_ms_) {
      last_timestamp_ms_ = timestamp_ms;
      stat::metrics::AppendScrape(sink_, stat::Sources::FromEnvironment(host_root_), scrape_,
                                  families_);
      pusher_->Add(timestamp_ms, sink_.Take());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // After the Add on the same thread: the sampling is queued before a stop that waits for it.
    asio::post(io_, [this, took] {
      sampling_ = false;
      sampling_took_ = took;
      if (stopping_) StopPusher();
    });
  });
}

void RemoteWritePush::StopPusher() {
  if (!stopped_) return;
  last_sampling_.cancel();
  const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                             stop_by_ - std::chrono::steady_clock::now());
  pusher_->Stop(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::move(stopped_));
  stopped_ = nullptr;
}

void RemoteWritePush::Stop(std::chrono::milliseconds final_try) {
  if (stopped_once_) return;
  stopped_once_ = true;
  if (thread_.joinable()) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    asio::post(io_, [this, done, final_try] {
      stopping_ = true;
      tick_.cancel();
      stop_by_ = std::chrono::steady_clock::now() + final_try;
      stopped_ = [done] { done->set_value(); };
      const auto share = final_try / 2;
      if (final_try.count() == 0 || (!sampling_ && sampling_took_ * 10 > share)) {
        StopPusher();
        return;
      }
      // The last sampling (or the one being taken) is waited for at most half the bound.
      last_sampling_.expires_after(share);
      last_sampling_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) StopPusher();
      });
      Sample();
    });
    // The pusher ends its last try at the bound itself; the margin covers a busy machine.
    ended.wait_for(final_try + std::chrono::seconds(1));
  }
  keep_running_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
  // A sampling in progress ends by its own bounds (the statfs batch, the commands' deadlines).
  sampler_.stop();
  sampler_.join();
}

}  // namespace orbisk::app
