#include "nettest/trace/io/trace_service.hpp"

#include <string>

#include "http/io/executors.hpp"
#include "nettest/io/bounded_lookup.hpp"
#include "nettest/io/job.hpp"
#include "nettest/trace/io/trace_run.hpp"

namespace orbisk::nettest::trace {
namespace {

// One path test from lookup to report.
class TraceJob final : public Job<TraceJob, TraceOutcome> {
 public:
  TraceJob(boost::asio::any_io_executor io_executor, TraceRequest r,
           std::function<void(TraceOutcome)> done, std::shared_ptr<void> lease,
           const Options& waits)
      : Job(io_executor, std::move(done), std::move(lease)), request(std::move(r)), waits_(waits) {}

  void Run(const SocketAddress& address) {
    auto probes = std::make_shared<TraceRun>(
        io, TraceRun::Target{address, request.host, request.count, request.kind,
                             waits_.probe_timeout, waits_.round_interval});
    if (Error err = probes->Open()) {
      Answer({TraceOutcome::Kind::kFailed, err.message(), {}});
      return;
    }
    // The run's pending operations own it, and it owns this job through its callback: the
    // job keeps only a weak reference back, so that no cycle outlives an I/O context that is
    // torn down mid-test.
    run_ = probes;
    probes->Run(
        [self = shared_from_this()](TraceOutcome outcome) { self->Answer(std::move(outcome)); });
  }

  void Release() {}

  void StopRun() {
    if (auto probes = run_.lock()) probes->Cancel();
  }

  const TraceRequest request;

 private:
  const Options waits_;
  std::weak_ptr<TraceRun> run_;
};

}  // namespace

TraceService::TraceService(const Options& waits) : waits_(waits), admission_(kMaxRunning) {}

http::Cancel TraceService::Start(http::Executors& executors, TraceRequest request,
                                 std::function<void(TraceOutcome)> done) {
  std::shared_ptr<void> lease = admission_.Enter();
  if (!lease) {
    return TraceJob::AnswerBusy(executors.io, std::move(done),
                                std::to_string(kMaxRunning) + " tests are running already");
  }
  auto job = std::make_shared<TraceJob>(executors.io, std::move(request), std::move(done),
                                        std::move(lease), waits_);
  FindAddress(job, job->request.host, job->request.family, executors.pool, waits_.lookup_bound);
  return TraceJob::CancelOf(job);
}

}  // namespace orbisk::nettest::trace
