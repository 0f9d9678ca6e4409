/*
 * Runs the /mtr route through a router with a runner that reports a prepared outcome, so no real
 * trace takes place. A request goes through two steps: Dispatch either answers a bad query itself
 * or leaves deferred work in the exchange, and Finish then turns the outcome of that work into a
 * status and a JSON body. The tests cover queries refused in the first step, the mapping from
 * outcome to answer, and work that ends without an outcome.
 */
#include "front/network_test_handlers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "front/recovery.hpp"

namespace orbisk::front {
namespace {

using trace::TraceOutcome;

// Network tests that end at once with a prepared outcome, and remember what they were asked.
class FakeTests : public NetworkTestRunner {
 public:
  explicit FakeTests(TraceOutcome outcome) : outcome_(std::move(outcome)) {}

  // Calls done before it returns, so the outcome is in place as soon as start_async comes back.
  // The returned function does nothing, since no work is left by then.
  std::function<void()> Trace(trace::TraceRequest request,
                              std::function<void(TraceOutcome)> done) override {
    asked = request;
    done(outcome_);
    return [] {};
  }

  trace::TraceRequest asked;

 private:
  TraceOutcome outcome_;
};

Router MtrRouter() {
  Router router;
  router.Use(Recovery);
  router.GET("/mtr", {MTRTest});
  return router;
}

TEST(MtrHandler, BadQueriesAreAnsweredAtOnce) {
  Router router = MtrRouter();
  // One target lacks a host, one asks for a count of 0 and one names raw as its proto.
  for (const char* target : {"/mtr", "/mtr?host=a&count=0", "/mtr?host=a&proto=raw"}) {
    SCOPED_TRACE(target);
    Exchange ex = router.Dispatch(*Request::Make("GET", target));
    EXPECT_FALSE(ex.deferred);
    EXPECT_EQ(ex.response.status, 400);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(ex.response.body.rfind(R"({"data":"MTR参数错误: )", 0), 0u) << ex.response.body;
  }
}

TEST(MtrHandler, EachOutcomeHasItsAnswer) {
  // kFailed and kTimedOut share one body and differ only in status, 500 against 504.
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
  Router router = MtrRouter();
  const Request request = *Request::Make("GET", "/mtr?host=target.test&count=7&ipv6=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TraceOutcome outcome;
    outcome.kind = c.kind;
    if (c.kind == TraceOutcome::Kind::kReport) {
      outcome.report = json::Object{{"report", 1}};
    } else {
      outcome.error = "why";
    }
    FakeTests tests(outcome);
    Exchange ex = router.Dispatch(request);
    ASSERT_TRUE(ex.deferred && ex.deferred->start_async);
    bool done = false;
    ex.deferred->start_async(tests, [&done] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(tests.asked.host, "target.test");
    EXPECT_EQ(tests.asked.count, 7);
    EXPECT_EQ(tests.asked.family, trace::Family::kIPv6);
    router.Finish(request, ex, nullptr);
    EXPECT_EQ(ex.response.status, c.status);
    EXPECT_EQ(FirstHeader(ex.response.headers, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(ex.response.body, c.body);
    EXPECT_FALSE(ex.response.drop);
  }
}

TEST(MtrHandler, ACancelledTestAnswersNothing) {
  Router router = MtrRouter();
  const Request request = *Request::Make("GET", "/mtr?host=h");
  Exchange ex = router.Dispatch(request);
  ASSERT_TRUE(ex.deferred);
  router.Finish(request, ex, nullptr);  // the work never reported an outcome
  // With no outcome to report, Finish marks the response as dropped instead of writing an error
  // body.
  EXPECT_TRUE(ex.response.drop);
  EXPECT_FALSE(ex.response.written);
}

}  // namespace
}  // namespace orbisk::front
