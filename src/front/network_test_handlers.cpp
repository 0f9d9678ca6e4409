/*
 * Answers a path-test request in two stages. MTRTest reads the query and defers the work; its
 * start_async starts the test through a NetworkTestRunner, whose callback stores the outcome in a
 * shared object and then signals completion. Its finish step turns that same outcome into the
 * response through AnswerTrace.
 */
#include "front/network_test_handlers.hpp"

#include <memory>
#include <string>

#include "front/handlers.hpp"
#include "front/trace/trace_request.hpp"

namespace orbisk::front {
namespace {

using trace::TraceOutcome;

constexpr std::string_view kBadInput = "MTR参数错误: ";
constexpr std::string_view kBusy = "MTR测试繁忙: ";
constexpr std::string_view kFailed = "MTR测试失败: ";

void Fail(Context& ctx, int status, std::string_view prefix, const std::string& error) {
  ctx.JSON(status, resp(false, std::string(prefix) + error));
}

void AnswerTrace(Context& ctx, TraceOutcome& outcome) {
  switch (outcome.kind) {
    case TraceOutcome::Kind::kReport:
      ctx.JSON(200, resp(true, std::move(outcome.report)));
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

}  // namespace

void MTRTest(Context& ctx) {
  Result<trace::TraceRequest> read = trace::ReadTraceQuery(ctx.request().query);
  if (read.err) {
    Fail(ctx, 400, kBadInput, read.err.message());
    return;
  }
  auto outcome = std::make_shared<TraceOutcome>();
  // If finish runs with no result stored, the response is dropped rather than an empty report
  // sent.
  outcome->kind = TraceOutcome::Kind::kCancelled;  // until the test says otherwise
  DeferredWork work;
  work.start_async = [request = std::move(read.value), outcome](NetworkTestRunner& tests,
                                                                std::function<void()> done) {
    // The captured request is const in this lambda, so Trace gets a copy. The cancel function that
    // Trace returns is passed on to the caller of start_async.
    return tests.Trace(request, [outcome, done = std::move(done)](TraceOutcome result) {
      *outcome = std::move(result);
      // The result has to be stored first, because finish reads the same object.
      done();
    });
  };
  work.finish = [outcome](Context& done) { AnswerTrace(done, *outcome); };
  ctx.Defer(std::move(work));
}

}  // namespace orbisk::front
