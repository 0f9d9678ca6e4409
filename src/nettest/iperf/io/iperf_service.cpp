#include "nettest/iperf/io/iperf_service.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <string>

#include "base/duration_text.hpp"
#include "http/io/executors.hpp"
#include "nettest/io/bounded_lookup.hpp"
#include "nettest/iperf/io/iperf_run.hpp"

namespace orbisk::nettest::iperf {
namespace {

namespace asio = boost::asio;
using iperf::Iperf3Outcome;

// One test from lookup to result. Lives on the I/O executor; the pool only runs the lookup and
// posts its result back.
struct Job : std::enable_shared_from_this<Job> {
  Job(asio::any_io_executor io_executor, iperf::Iperf3Request r,
      std::function<void(const orbisk::http::json::Value&)> i, std::function<void(Iperf3Outcome)> d,
      std::shared_ptr<void> place)
      : io(io_executor),
        request(std::move(r)),
        interval(std::move(i)),
        done(std::move(d)),
        lease(std::move(place)),
        lookup_timer(io_executor),
        bound_timer(io_executor) {}

  void Answer(Iperf3Outcome outcome) {
    if (answered) return;
    answered = true;
    lookup_timer.cancel();
    bound_timer.cancel();
    auto callback = std::move(done);
    done = nullptr;
    interval = nullptr;
    if (callback) callback(std::move(outcome));
  }

  void Start(const SocketAddress& address) {
    if (answered) return;
    lookup_timer.cancel();
    if (Error err = CheckProbeable(address)) {
      Answer({Iperf3Outcome::Kind::kBadInput, err.message(), {}});
      return;
    }
    auto test = std::make_shared<IperfRun>(io, address, request);
    // The run's pending operations own it, and it owns this job through its callbacks: the job
    // keeps only a weak reference back, so that no cycle outlives an I/O context torn down
    // mid-test.
    run = test;
    std::weak_ptr<Job> weak = weak_from_this();
    test->Run(
        [weak](const orbisk::http::json::Value& element) {
          if (auto job = weak.lock(); job && job->interval) {
            auto callback = job->interval;  // a copy: it may cancel the job
            callback(element);
          }
        },
        [self = shared_from_this()](Iperf3Outcome outcome) { self->Answer(std::move(outcome)); });
  }

  void Found(const Result<SocketAddress>& address) {
    if (address.err) {
      Answer({Iperf3Outcome::Kind::kBadInput, address.err.message(), {}});
    } else {
      Start(address.value);
    }
  }

  void LookupTimedOut(std::string message) {
    Answer({Iperf3Outcome::Kind::kTimedOut, std::move(message), {}});
  }

  // Ends the test at once: the client left (nothing is answered) or the bound passed.
  void Stop(Iperf3Outcome outcome) {
    const bool answer = outcome.kind != Iperf3Outcome::Kind::kCancelled;
    if (!answer) {
      answered = true;
      done = nullptr;
      interval = nullptr;
    }
    lookup_timer.cancel();
    bound_timer.cancel();
    if (auto test = run.lock()) test->Stop({Iperf3Outcome::Kind::kCancelled, {}, {}});
    if (answer) Answer(std::move(outcome));
  }

  asio::any_io_executor io;
  iperf::Iperf3Request request;
  std::function<void(const orbisk::http::json::Value&)> interval;
  std::function<void(Iperf3Outcome)> done;
  std::shared_ptr<void> lease;  // the one place for a running test
  asio::steady_timer lookup_timer;
  asio::steady_timer bound_timer;
  std::weak_ptr<IperfRun> run;
  bool answered = false;
};

}  // namespace

IperfService::IperfService(std::chrono::milliseconds lookup_bound, std::chrono::milliseconds margin)
    : lookup_bound_(lookup_bound),
      margin_(margin),
      running_(std::make_shared<std::atomic<bool>>(false)) {}

http::Cancel IperfService::Start(http::Executors& executors, Iperf3Request request,
                                 std::function<void(const http::json::Value&)> interval,
                                 std::function<void(Iperf3Outcome)> done) {
  if (running_->exchange(true)) {
    asio::post(executors.io, [done = std::move(done)] {
      done({Iperf3Outcome::Kind::kBusy, "a test is running already", {}});
    });
    return [] {};
  }
  std::shared_ptr<void> lease(nullptr, [running = running_](void*) { running->store(false); });
  auto job = std::make_shared<Job>(executors.io, std::move(request), std::move(interval),
                                   std::move(done), std::move(lease));

  const std::chrono::milliseconds bound = std::chrono::seconds(job->request.seconds) + margin_;
  job->bound_timer.expires_after(bound);
  job->bound_timer.async_wait(
      [weak = std::weak_ptr<Job>(job), bound](const boost::system::error_code& ec) {
        auto job = weak.lock();
        if (ec || !job) return;
        job->Stop({Iperf3Outcome::Kind::kTimedOut,
                   "the test did not end within " + base::DurationText(bound),
                   {}});
      });

  FindAddress(job, job->request.host, Family::kPreferIPv4, executors.pool, lookup_bound_);
  return [weak = std::weak_ptr<Job>(job)] {
    if (auto job = weak.lock()) job->Stop({Iperf3Outcome::Kind::kCancelled, {}, {}});
  };
}

}  // namespace orbisk::nettest::iperf
