/*
 * Runs MtrHandler in a small router, with a fake PathTests in place of real probing, and checks
 * the HTTP answers. A good query passes through three steps: Dispatch leaves the exchange
 * deferred, the deferred start hands the parsed request to PathTests, and Finish writes the
 * response from the outcome that came back. A bad query is answered within Dispatch, and Finish
 * without a reported outcome drops the response.
 */
#include "nettest/trace/handler.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "http/recovery.hpp"
#include "support/idle_executors.hpp"

namespace orbisk::nettest::trace {
namespace {

// Path tests that end at once with a prepared outcome, and remember what they were asked.
class FakePathTests : public PathTests {
 public:
  explicit FakePathTests(TraceOutcome outcome) : outcome_(std::move(outcome)) {}

  http::Cancel Start(http::Executors&, TraceRequest request,
                     std::function<void(TraceOutcome)> done) override {
    asked = request;
    // The outcome is delivered before Start returns, so the handler has to cope with being called
    // back before it holds the cancel function. That function does nothing, because no work is
    // left by then.
    done(outcome_);
    return [] {};
  }

  TraceRequest asked;

 private:
  TraceOutcome outcome_;
};

// The handler calls Start on this same object later, so tests has to outlive the router; each test
// declares it first.
http::Router MtrRouter(PathTests& tests) {
  http::Router router;
  router.Use(http::Recovery);
  router.GET("/mtr", {MtrHandler(tests)});
  return router;
}

TEST(MtrHandler, BadQueriesAreAnsweredAtOnce) {
  FakePathTests tests(TraceOutcome{});
  http::Router router = MtrRouter(tests);
  // One query lacks the host, one has a count below the allowed range and one names an unknown
  // protocol.
  for (const char* target : {"/mtr", "/mtr?host=a&count=0", "/mtr?host=a&proto=raw"}) {
    SCOPED_TRACE(target);
    http::Exchange ex = router.Dispatch(*http::Request::Make("GET", target));
    EXPECT_FALSE(ex.deferred);
    EXPECT_EQ(ex.response.status, 400);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(ex.response.body.rfind(R"({"data":"MTR参数错误: )", 0), 0u) << ex.response.body;
  }
}

TEST(MtrHandler, EachOutcomeHasItsAnswer) {
  const struct {
    TraceOutcome::Kind kind;
    int status;
    const char* body;
  } cases[] = {
      {TraceOutcome::Kind::kReport, 200, R"({"data":{"report":1},"success":true})"},
      {TraceOutcome::Kind::kBadInput, 400, R"({"data":"MTR参数错误: why","success":false})"},
      {TraceOutcome::Kind::kBusy, 503, R"({"data":"MTR测试繁忙: why","success":false})"},
      {TraceOutcome::Kind::kFailed, 500, R"({"data":"MTR测试失败: why","success":false})"},
      {TraceOutcome::Kind::kTimedOut, 504, R"({"data":"MTR测试失败: why","success":false})"},
  };
  testing::IdleExecutors executors;
  const http::Request request = *http::Request::Make("GET", "/mtr?host=target.test&count=7&ipv6=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TraceOutcome outcome;
    outcome.kind = c.kind;
    // Only kReport carries a report; the other kinds carry an error text that ends up after the
    // prefix. A timeout has the same wording as a failure and differs only in its status, 504
    // instead of 500.
    if (c.kind == TraceOutcome::Kind::kReport) {
      outcome.report = http::json::Object{{"report", 1}};
    } else {
      outcome.error = "why";
    }
    FakePathTests tests(outcome);
    http::Router router = MtrRouter(tests);
    http::Exchange ex = router.Dispatch(request);
    ASSERT_TRUE(ex.deferred);
    auto* async = std::get_if<http::AsyncStart>(&ex.deferred->mode);
    ASSERT_TRUE(async);
    bool done = false;
    // Since the fake finishes inside Start, the completion callback must have run by the time this
    // call returns, without any executor doing work.
    async->start(executors, [&done] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(tests.asked.host, "target.test");
    EXPECT_EQ(tests.asked.count, 7);
    EXPECT_EQ(tests.asked.family, Family::kIPv6);
    router.Finish(request, ex, nullptr);
    EXPECT_EQ(ex.response.status, c.status);
    EXPECT_EQ(http::FirstHeader(ex.response.headers, "Content-Type"),
              "application/json; charset=utf-8");
    EXPECT_EQ(ex.response.body, c.body);
    EXPECT_FALSE(ex.response.drop);
  }
}

TEST(MtrHandler, ACancelledTestAnswersNothing) {
  FakePathTests tests(TraceOutcome{});
  http::Router router = MtrRouter(tests);
  const http::Request request = *http::Request::Make("GET", "/mtr?host=h");
  http::Exchange ex = router.Dispatch(request);
  ASSERT_TRUE(ex.deferred);
  // The deferred start is never run here, so Finish finds no outcome and must mark the response as
  // dropped instead of writing a body.
  router.Finish(request, ex, nullptr);  // the work never reported an outcome
  EXPECT_TRUE(ex.response.drop);
  EXPECT_FALSE(ex.response.written);
}

}  // namespace
}  // namespace orbisk::nettest::trace
