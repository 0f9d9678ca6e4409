/*
 * Carries one throughput test from request to outcome. Start claims the admission slot, arms the
 * timer that bounds the whole test and starts the lookup; once an address is known, the job's Run
 * creates an IperfRun and hands it two callbacks. Intervals pass through the job to the caller
 * while the test goes on, and the final outcome goes to the job's Answer. The timer, a cancelling
 * caller and the run itself can each bring the end, so the links between them are mostly weak
 * pointers.
 */
#include "nettest/iperf/io/iperf_service.hpp"

#include <string>

#include "base/duration_text.hpp"
#include "http/io/executors.hpp"
#include "nettest/io/bounded_lookup.hpp"
#include "nettest/io/job.hpp"
#include "nettest/iperf/io/iperf_run.hpp"

namespace orbisk::nettest::iperf {
namespace {

using Interval = std::function<void(const http::json::Value&)>;

// One throughput test from lookup to result, under its bound.
class IperfJob final : public Job<IperfJob, Iperf3Outcome> {
 public:
  IperfJob(boost::asio::any_io_executor io_executor, Iperf3Request r,
           std::chrono::milliseconds second, Interval interval,
           std::function<void(Iperf3Outcome)> done, std::shared_ptr<void> lease)
      : Job(io_executor, std::move(done), std::move(lease)),
        request(std::move(r)),
        bound_timer(io_executor),
        second_(second),
        interval_(std::move(interval)) {}

  void Run(const SocketAddress& address) {
    auto test = std::make_shared<IperfRun>(io, address, request, second_);
    // The run's pending operations own it, and it owns this job through its callbacks: the job
    // keeps only a weak reference back, so that no cycle outlives an I/O context torn down
    // mid-test.
    run_ = test;
    std::weak_ptr<IperfJob> weak = weak_from_this();
    test->Run(
        [weak](const http::json::Value& element) {
          // An element is dropped when the job is gone or Release has already cleared interval_.
          if (auto job = weak.lock(); job && job->interval_) {
            Interval callback = job->interval_;  // a copy: it may cancel the job
            callback(element);
          }
        },
        [self = shared_from_this()](Iperf3Outcome outcome) { self->Answer(std::move(outcome)); });
  }

  // The interval lambda made in Run tests interval_ before each call, so clearing it here stops
  // further elements as well as freeing what the callback captured. Cancelling the timer makes its
  // handler return early with an error code.
  void Release() {
    bound_timer.cancel();
    interval_ = nullptr;
  }

  void StopRun() {
    // The lock fails before Run has made a test and after the test has gone, and then there is
    // nothing to stop. The kind kCancelled matters: with it the run does not call its done
    // callback, so no outcome comes back into Answer from here.
    if (auto test = run_.lock()) test->Stop({Iperf3Outcome::Kind::kCancelled, {}, {}});
  }

  const Iperf3Request request;
  boost::asio::steady_timer bound_timer;

 private:
  std::chrono::milliseconds second_;
  Interval interval_;
  std::weak_ptr<IperfRun> run_;
};

}  // namespace

IperfService::IperfService(std::chrono::milliseconds lookup_bound, std::chrono::milliseconds margin,
                           std::chrono::milliseconds second)
    : lookup_bound_(lookup_bound), margin_(margin), second_(second), admission_(1) {}

http::Cancel IperfService::Start(http::Executors& executors, Iperf3Request request,
                                 std::function<void(const http::json::Value&)> interval,
                                 std::function<void(Iperf3Outcome)> done) {
  // The lease moves into the job, so the slot stays taken while the job holds it; a second Start
  // in that time gets the busy answer.
  std::shared_ptr<void> lease = admission_.Enter();
  if (!lease)
    return IperfJob::AnswerBusy(executors.io, std::move(done), "a test is running already");
  auto job = std::make_shared<IperfJob>(executors.io, std::move(request), second_,
                                        std::move(interval), std::move(done), std::move(lease));

  // With 5 seconds asked for, a second of 1000 ms and a margin of 10000 ms, the bound is 15000 ms.
  const std::chrono::milliseconds bound = job->request.seconds * second_ + margin_;
  job->bound_timer.expires_after(bound);
  // The handler holds the job weakly, so a waiting timer does not keep a finished job alive.
  job->bound_timer.async_wait(
      [weak = std::weak_ptr<IperfJob>(job), bound](const boost::system::error_code& ec) {
        auto job = weak.lock();
        if (ec || !job) return;
        job->End({Iperf3Outcome::Kind::kTimedOut,
                  "the test did not end within " + base::DurationText(bound),
                  {}});
      });

  // The timer is armed before this call, so time spent on the lookup counts against the bound too.
  FindAddress(job, job->request.host, Family::kPreferIPv4, executors.pool, lookup_bound_);
  return IperfJob::CancelOf(job);
}

}  // namespace orbisk::nettest::iperf
