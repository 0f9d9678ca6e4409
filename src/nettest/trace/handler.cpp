/*
 * Serves path tests over HTTP as deferred work. The query is read at once and bad input answered
 * directly; otherwise the test starts on the executors, its callback stores the outcome and calls
 * done, and the finish step turns that outcome into a status and envelope.
 */
#include "nettest/trace/handler.hpp"

#include <memory>
#include <string>

#include "http/envelope.hpp"

namespace orbisk::nettest::trace {
namespace {

constexpr std::string_view kBadInput = "MTR参数错误: ";
constexpr std::string_view kBusy = "MTR测试繁忙: ";
constexpr std::string_view kFailed = "MTR测试失败: ";

void Fail(http::Context& ctx, int status, std::string_view prefix, const std::string& error) {
  ctx.JSON(status, http::resp(false, std::string(prefix) + error));
}

// Takes the outcome by mutable reference because the report is moved out, so an outcome can be
// answered only once.
void Answer(http::Context& ctx, TraceOutcome& outcome) {
  switch (outcome.kind) {
    case TraceOutcome::Kind::kReport:
      ctx.JSON(200, http::resp(true, std::move(outcome.report)));
      return;
    case TraceOutcome::Kind::kBadInput:
      Fail(ctx, 400, kBadInput, outcome.error);
      return;
    case TraceOutcome::Kind::kBusy:
      Fail(ctx, 503, kBusy, outcome.error);
      return;
    case TraceOutcome::Kind::kFailed:
      Fail(ctx, 500, kFailed, outcome.error);
      return;
    case TraceOutcome::Kind::kTimedOut:
      Fail(ctx, 504, kFailed, outcome.error);
      return;
    case TraceOutcome::Kind::kCancelled:
      ctx.response().drop = true;
      return;
  }
}

void StartPathTest(http::Context& ctx, PathTests& tests) {
  Result<TraceRequest> read = ReadTraceQuery(ctx.request().query);
  if (read.err) {
    Fail(ctx, 400, kBadInput, read.err.message());
    return;
  }
  // Shared by the start and finish callbacks, both of which can run after this function has
  // returned.
  auto outcome = std::make_shared<TraceOutcome>();
  outcome->kind = TraceOutcome::Kind::kCancelled;  // until the test says otherwise
  http::DeferredWork work;
  work.mode = http::AsyncStart{[request = std::move(read.value), outcome, &tests](
                                   http::Executors& executors, std::function<void()> done) {
    // The result must be stored before done is called, since finish reads it. What Start returns
    // is handed back as the work's own cancel.
    return tests.Start(executors, request, [outcome, done = std::move(done)](TraceOutcome result) {
      *outcome = std::move(result);
      done();
    });
  }};
  work.finish = [outcome](http::Context& answer) { Answer(answer, *outcome); };
  ctx.Defer(std::move(work));
}

}  // namespace

// The handler keeps only a reference, so `tests` must outlive it and any work it deferred.
http::Handler MtrHandler(PathTests& tests) {
  return [&tests](http::Context& ctx) { StartPathTest(ctx, tests); };
}

}  // namespace orbisk::nettest::trace
