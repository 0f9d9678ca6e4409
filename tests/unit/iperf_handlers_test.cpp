/*
 * Drives the two iperf3 handlers through a router, with a fake runner in place of real throughput
 * tests. Dispatch either answers at once, as for bad input, or leaves a deferred start in the
 * exchange, which the tests then run by hand. The plain route needs Finish after its start before
 * the response can be read. The stream route sends its messages and its close code through the
 * callbacks handed to start instead. The fake calls back before Start returns, so nothing here
 * waits.
 */
#include "nettest/iperf/handlers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "http/recovery.hpp"
#include "support/idle_executors.hpp"

namespace orbisk::nettest::iperf {
namespace {

// Throughput tests that end at once with a prepared outcome, and remember what they were asked.
class FakeThroughputTests : public ThroughputTests {
 public:
  explicit FakeThroughputTests(Iperf3Outcome outcome, std::vector<http::json::Value> intervals = {})
      : outcome_(std::move(outcome)), intervals_(std::move(intervals)) {}

  // Hands over the intervals in order and then the outcome, all before returning. The executors
  // are not used, and the returned cancel does nothing because the test is over by then.
  http::Cancel Start(http::Executors&, Iperf3Request request,
                     std::function<void(const http::json::Value&)> interval,
                     std::function<void(Iperf3Outcome)> done) override {
    asked = request;
    for (const http::json::Value& element : intervals_) interval(element);
    done(outcome_);
    return [] {};
  }

  // Holds its default values until Start is called, and then the request of the latest call.
  Iperf3Request asked;

 private:
  Iperf3Outcome outcome_;
  std::vector<http::json::Value> intervals_;
};

// The handlers work on the caller's object, since the tests read asked back from it afterwards, so
// tests must outlive any use of the router. The one listed origin is what the origin test relies
// on.
http::Router IperfRouter(ThroughputTests& tests) {
  http::Router router;
  router.Use(http::Recovery);
  router.GET("/iperf3", {Iperf3Handler(tests)});
  router.GET("/iperf3ws", {Iperf3StreamHandler(tests, {"https://dash.example:8443"})});
  return router;
}

const http::HeaderList kUpgrade{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}};

TEST(Iperf3Handler, BadQueriesAndPlainRequestsAreAnsweredAtOnce) {
  // The parallel=9 case carries the upgrade headers so that the range error is what it meets; h2c
  // shows that an upgrade to another protocol does not count.
  const struct {
    const char* target;
    http::HeaderList headers;
    const char* body;
  } cases[] = {
      {"/iperf3", {}, R"({"data":"Iperf3参数错误: host is empty","success":false})"},
      {"/iperf3?host=h&time=31",
       {},
       R"({"data":"Iperf3参数错误: time must be between 1 and 30","success":false})"},
      {"/iperf3ws?host=h",
       {},
       R"({"data":"Iperf3参数错误: a WebSocket upgrade is required","success":false})"},
      {"/iperf3ws?host=h",
       {{"Upgrade", "h2c"}, {"Connection", "Upgrade"}},
       R"({"data":"Iperf3参数错误: a WebSocket upgrade is required","success":false})"},
      {"/iperf3ws?host=h&parallel=9", kUpgrade,
       R"({"data":"Iperf3参数错误: parallel must be between 1 and 8","success":false})"},
  };
  FakeThroughputTests tests(Iperf3Outcome{});
  http::Router router = IperfRouter(tests);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    http::Exchange ex = router.Dispatch(*http::Request::Make("GET", c.target, 11, c.headers));
    // Nothing deferred means the answer was made inside Dispatch and the fake was not started.
    EXPECT_FALSE(ex.deferred);
    EXPECT_EQ(ex.response.status, 400);
    EXPECT_EQ(ex.response.body, c.body);
  }
}

// A page of another site may not open the WebSocket; the page's own, a listed one, and clients
// that send no Origin may.
TEST(Iperf3Handler, TheWebSocketTakesOnlyItsOwnOrAllowedOrigins) {
  FakeThroughputTests tests(Iperf3Outcome{});
  http::Router router = IperfRouter(tests);
  // Appends to a copy of kUpgrade, so the cases differ only in Host and Origin and a refusal
  // cannot come from a missing upgrade.
  auto with = [](http::HeaderList extra) {
    http::HeaderList headers = kUpgrade;
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
  };
  // The page's own origin matches the Host with its port, while the dash.example one passes only
  // because IperfRouter lists it. Browsers send the literal text null for an opaque origin, and
  // that counts as a foreign one, not as an absent header.
  const struct {
    http::HeaderList headers;
    bool upgraded;
  } cases[] = {
      {with({{"Host", "agent.example:8080"}}), true},
      {with({{"Host", "agent.example:8080"}, {"Origin", "http://agent.example:8080"}}), true},
      {with({{"Host", "agent.example:8080"}, {"Origin", "https://dash.example:8443"}}), true},
      {with({{"Host", "agent.example:8080"}, {"Origin", "https://evil.example"}}), false},
      {with({{"Host", "agent.example:8080"}, {"Origin", "null"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    http::Exchange ex =
        router.Dispatch(*http::Request::Make("GET", "/iperf3ws?host=h", 11, c.headers));
    // The test for a deferred part comes first because mode can be read only when there is one.
    EXPECT_EQ(ex.deferred && std::holds_alternative<http::StreamTakeover>(ex.deferred->mode),
              c.upgraded);
    // An accepted upgrade has no response to compare, as its start is not run here.
    if (c.upgraded) continue;
    EXPECT_EQ(ex.response.status, 403);
    EXPECT_EQ(ex.response.body,
              R"({"data":"Iperf3参数错误: the Origin is neither this host nor in allowed_origins",)"
              R"("success":false})");
  }
}

TEST(Iperf3Handler, EachOutcomeHasItsAnswer) {
  using Kind = Iperf3Outcome::Kind;
  // The last three kinds share one text and are told apart by the status alone.
  const struct {
    Kind kind;
    int status;
    const char* body;
  } cases[] = {
      {Kind::kResult, 200, R"({"data":{"end":1},"success":true})"},
      {Kind::kBadInput, 400, R"({"data":"Iperf3参数错误: why","success":false})"},
      {Kind::kBusy, 503, R"({"data":"Iperf3测试繁忙: why","success":false})"},
      {Kind::kPeer, 502, R"({"data":"Iperf3测试失败: why","success":false})"},
      {Kind::kFailed, 500, R"({"data":"Iperf3测试失败: why","success":false})"},
      {Kind::kTimedOut, 504, R"({"data":"Iperf3测试失败: why","success":false})"},
  };
  testing::IdleExecutors executors;
  // Every parameter but the port differs from its default, so the checks on asked show that it was
  // passed on; port=0 stands for the default 5201.
  const http::Request request =
      *http::Request::Make("GET", "/iperf3?host=server.test&port=0&time=2&reverse=1&parallel=4");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Iperf3Outcome outcome;
    outcome.kind = c.kind;
    if (c.kind == Kind::kResult) {
      outcome.result = http::json::Object{{"end", 1}};
    } else {
      outcome.error = "why";
    }
    FakeThroughputTests tests(outcome);
    http::Router router = IperfRouter(tests);
    http::Exchange ex = router.Dispatch(request);
    ASSERT_TRUE(ex.deferred);
    auto* async = std::get_if<http::AsyncStart>(&ex.deferred->mode);
    ASSERT_TRUE(async);
    bool done = false;
    // The flag is set before start returns because the fake finishes synchronously.
    async->start(executors, [&done] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(tests.asked.host, "server.test");
    EXPECT_EQ(tests.asked.port, 5201);
    EXPECT_EQ(tests.asked.seconds, 2);
    EXPECT_TRUE(tests.asked.reverse);
    EXPECT_EQ(tests.asked.streams, 4);
    // The outcome reaches the response only here, so status and body are checked after Finish.
    router.Finish(request, ex, nullptr);
    EXPECT_EQ(ex.response.status, c.status);
    EXPECT_EQ(ex.response.body, c.body);
  }
}

TEST(Iperf3Handler, TheStreamSendsIntervalsThenEndOrTheError) {
  testing::IdleExecutors executors;
  const http::Request request = *http::Request::Make("GET", "/iperf3ws?host=h", 11, kUpgrade);
  const http::json::Value interval = http::json::Record{{"sum", http::json::Record{{"bytes", 7}}}};
  // The kind stays at its default, which the handler treats as a result: only the value of its end
  // member, 2, is sent, since the intervals have gone out already.
  Iperf3Outcome result;
  result.result =
      http::json::Record{{"start", 1}, {"intervals", http::json::Array{interval}}, {"end", 2}};
  Iperf3Outcome refused{Iperf3Outcome::Kind::kPeer, "connect 127.0.0.1:1: connection refused", {}};
  // An end that cannot be written fails the test as any failure does, with its message.
  Iperf3Outcome unwritable;
  unwritable.result = http::json::Record{{"end", std::numeric_limits<double>::quiet_NaN()}};
  const struct {
    Iperf3Outcome outcome;
    std::vector<http::json::Value> intervals;
    std::vector<std::string> messages;
    // 1000 is the WebSocket code for a normal close and 1011 the one for an internal error, which
    // follows an error message.
    int close;
  } cases[] = {
      {result, {interval}, {R"({"sum":{"bytes":7}})", "2"}, 1000},
      {refused,
       {},
       {R"({"error":"Iperf3测试失败: connect 127.0.0.1:1: connection refused"})"},
       1011},
      {unwritable,
       {interval},
       {R"({"sum":{"bytes":7}})", R"({"error":"Iperf3测试失败: json: unsupported value: NaN"})"},
       1011},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages.back());
    FakeThroughputTests tests(c.outcome, c.intervals);
    http::Router router = IperfRouter(tests);
    http::Exchange ex = router.Dispatch(request);
    ASSERT_TRUE(ex.deferred);
    auto* takeover = std::get_if<http::StreamTakeover>(&ex.deferred->mode);
    ASSERT_TRUE(takeover);
    // The takeover owns the connection from here on, so no ordinary response may have been
    // written.
    EXPECT_FALSE(ex.response.written);
    std::vector<std::string> sent;
    // Zero is not a close code, so it would show that close was never called.
    int closed = 0;
    takeover->start(
        executors, [&sent](std::string m) { sent.push_back(std::move(m)); },
        [&closed](int code) { closed = code; });
    EXPECT_EQ(sent, c.messages);
    EXPECT_EQ(closed, c.close);
  }
}

}  // namespace
}  // namespace orbisk::nettest::iperf
