#include "nettest/trace/io/trace_service.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <string>

#include "http/io/executors.hpp"
#include "nettest/io/bounded_lookup.hpp"
#include "nettest/trace/io/trace_run.hpp"

namespace orbisk::nettest::trace {
namespace {

namespace asio = boost::asio;
using trace::TraceOutcome;

// One test from lookup to report. Lives on the I/O executor; the pool only runs the lookup and
// posts its result back.
struct Job : std::enable_shared_from_this<Job> {
  Job(asio::any_io_executor io_executor, trace::TraceRequest r, std::function<void(TraceOutcome)> d,
      std::shared_ptr<void> place, std::chrono::milliseconds timeout)
      : io(io_executor),
        request(std::move(r)),
        probe_timeout(timeout),
        done(std::move(d)),
        lease(std::move(place)),
        lookup_timer(io_executor) {}

  void Answer(TraceOutcome outcome) {
    if (answered) return;
    answered = true;
    lookup_timer.cancel();
    auto callback = std::move(done);
    done = nullptr;
    if (callback) callback(std::move(outcome));
  }

  void Probe(const SocketAddress& address) {
    if (answered) return;
    if (Error err = CheckProbeable(address)) {
      Answer({TraceOutcome::Kind::kBadInput, err.message(), {}});
      return;
    }
    lookup_timer.cancel();
    auto probes = std::make_shared<TraceRun>(
        io, TraceRun::Target{address, request.host, request.count, request.kind, probe_timeout});
    if (Error err = probes->Open()) {
      Answer({TraceOutcome::Kind::kFailed, err.message(), {}});
      return;
    }
    // The run's pending operations own it, and it owns this job through its callback: the
    // job keeps only a weak reference back, so that no cycle outlives an I/O context that is
    // torn down mid-test.
    run = probes;
    probes->Run(
        [self = shared_from_this()](TraceOutcome outcome) { self->Answer(std::move(outcome)); });
  }

  void Found(const Result<SocketAddress>& address) {
    if (address.err) {
      Answer({TraceOutcome::Kind::kBadInput, address.err.message(), {}});
    } else {
      Probe(address.value);
    }
  }

  void LookupTimedOut(std::string message) {
    Answer({TraceOutcome::Kind::kTimedOut, std::move(message), {}});
  }

  void Cancel() {
    answered = true;
    done = nullptr;
    lookup_timer.cancel();
    if (auto probes = run.lock()) probes->Cancel();
  }

  asio::any_io_executor io;
  trace::TraceRequest request;
  std::chrono::milliseconds probe_timeout;
  std::function<void(TraceOutcome)> done;
  std::shared_ptr<void> lease;  // the test's place among the running ones
  asio::steady_timer lookup_timer;
  std::weak_ptr<TraceRun> run;
  bool answered = false;
};

}  // namespace

TraceService::TraceService(std::chrono::milliseconds lookup_bound,
                           std::chrono::milliseconds probe_timeout)
    : lookup_bound_(lookup_bound),
      probe_timeout_(probe_timeout),
      running_(std::make_shared<std::atomic<int>>(0)) {}

http::Cancel TraceService::Start(http::Executors& executors, TraceRequest request,
                                 std::function<void(TraceOutcome)> done) {
  if (running_->fetch_add(1) >= kMaxRunning) {
    running_->fetch_sub(1);
    asio::post(executors.io, [done = std::move(done)] {
      done({TraceOutcome::Kind::kBusy,
            std::to_string(kMaxRunning) + " tests are running already",
            {}});
    });
    return [] {};
  }
  std::shared_ptr<void> lease(nullptr, [running = running_](void*) { running->fetch_sub(1); });
  auto job = std::make_shared<Job>(executors.io, std::move(request), std::move(done),
                                   std::move(lease), probe_timeout_);

  FindAddress(job, job->request.host, job->request.family, executors.pool, lookup_bound_);
  return [weak = std::weak_ptr<Job>(job)] {
    if (auto job = weak.lock()) job->Cancel();
  };
}

}  // namespace orbisk::nettest::trace
