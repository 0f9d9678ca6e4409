/*
 * Covers routing and the handler chain without a network. Dispatch picks a chain by method and
 * decoded path, redirects a path with one slash too many, or answers 404. A handler may answer at
 * once or defer work; the Exchange then holds that work until it is driven through a first step, a
 * wait, a second step and a finish that writes the answer. Tests call Dispatch where the state
 * before that run matters, and Answer where only the final response does. The text of a response
 * head is checked separately.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/recovery.hpp"
#include "http/response_head.hpp"
#include "support/capture_fd.hpp"
#include "support/inline_steps.hpp"
#include "support/time_scale.hpp"

namespace orbisk::http {
namespace {

using orbisk::testing::CaptureFd;

Request Req(const std::string& method, const std::string& target, HeaderList headers = {}) {
  auto request = Request::Make(method, target, 11, std::move(headers));
  // A bad target is a mistake in the test itself, so it is reported by name instead of
  // dereferencing an empty optional.
  if (!request) throw std::invalid_argument("bad target " + target);
  return *request;
}

// Answers with the route's own name, so a test sees which chain ran.
Handler Named(std::string name) {
  // The name is copied into the handler, which outlives this call.
  return [name](Context& ctx) { ctx.JSON(200, json::Value(name)); };
}

Router TwoRoutes() {
  Router router;
  router.Use(Recovery);
  router.GET("/stat", {Named("stat")});
  router.GET("/mtr", {Named("mtr")});
  return router;
}

TEST(Request, MakeDecodesThePathAndRefusesBadEscapes) {
  // The path is decoded at once, %61 becoming a, while raw_query keeps its bytes. QueryValue
  // decodes on lookup and gives a+b c for a%2Bb+c: %2B is a literal plus, the bare plus a blank.
  Request r = Req("GET", "/st%61t?key=a%2Bb+c", {{"KEY", "h1"}, {"key", "h2"}});
  EXPECT_EQ(r.path, "/stat");
  EXPECT_EQ(r.raw_query, "key=a%2Bb+c");
  EXPECT_EQ(r.QueryValue("key"), "a+b c");
  // Header names match in any case, and the first of several wins.
  EXPECT_EQ(r.Header("Key"), "h1");
  EXPECT_EQ(r.Header("kEy"), "h1");
  EXPECT_EQ(r.Header("Host"), "");
  EXPECT_FALSE(Request::Make("GET", "/%zz").has_value());
  EXPECT_TRUE(Request::Make("GET", "/ok?%zz=1").has_value());  // a bad query pair is only dropped
  EXPECT_FALSE(Request::Make("GET", "relative").has_value());
}

TEST(Router, DispatchDecisions) {
  const Router router = TwoRoutes();
  constexpr const char* kJson = "application/json; charset=utf-8";
  // A redirect needs a route of the same method once one slash is dropped: /mtr/ leads to /mtr,
  // but /mtr// would leave /mtr/, which is no route, and POST /mtr/ finds no POST route. An
  // escaped slash counts too, so /mtr%2F redirects. The query goes into Location as sent, while
  // the HTML body escapes its ampersands, angle brackets and quotes.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* content_type;
    const char* body;
    const char* location;
  } cases[] = {
      {"GET", "/mtr", 200, kJson, "\"mtr\"", ""},
      {"GET", "/stat?key=x", 200, kJson, "\"stat\"", ""},
      {"GET", "/st%61t", 200, kJson, "\"stat\"", ""},
      {"GET", "/MTR", 404, "text/plain", "404 page not found", ""},
      {"GET", "//mtr", 404, "text/plain", "404 page not found", ""},
      {"GET", "/", 404, "text/plain", "404 page not found", ""},
      {"GET", "/mtr//", 404, "text/plain", "404 page not found", ""},
      {"GET", "/nothing/", 404, "text/plain", "404 page not found", ""},
      {"GET", "/mtr/", 301, "text/html; charset=utf-8",
       "<a href=\"/mtr\">Moved Permanently</a>.\n\n", "/mtr"},
      {"GET", "/mtr%2F?host=a&count=2", 301, "text/html; charset=utf-8",
       "<a href=\"/mtr?host=a&amp;count=2\">Moved Permanently</a>.\n\n", "/mtr?host=a&count=2"},
      {"GET", "/stat/?q=<\"x'>", 301, "text/html; charset=utf-8",
       "<a href=\"/stat?q=&lt;&#34;x&#39;&gt;\">Moved Permanently</a>.\n\n", "/stat?q=<\"x'>"},
      {"HEAD", "/mtr", 404, "text/plain", "404 page not found", ""},
      {"POST", "/mtr", 404, "text/plain", "404 page not found", ""},
      {"PUT", "/mtr", 404, "text/plain", "404 page not found", ""},
      {"DELETE", "/mtr", 404, "text/plain", "404 page not found", ""},
      {"OPTIONS", "/mtr", 404, "text/plain", "404 page not found", ""},
      {"BREW", "/mtr", 404, "text/plain", "404 page not found", ""},
      {"get", "/mtr", 404, "text/plain", "404 page not found", ""},
      {"POST", "/mtr/", 404, "text/plain", "404 page not found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Exchange ex = router.Dispatch(Req(c.method, c.target));
    // None of these routes defers, so the response is complete when Dispatch returns.
    EXPECT_FALSE(ex.deferred.has_value());
    EXPECT_EQ(ex.response.status, c.status);
    EXPECT_EQ(FirstHeader(ex.response.headers, "Content-Type"), c.content_type);
    EXPECT_EQ(ex.response.body, c.body);
    EXPECT_EQ(FirstHeader(ex.response.headers, "Location"), c.location);
  }
}

TEST(Router, HeadRoutesAreTheirOwn) {
  Router router = TwoRoutes();
  router.HEAD("/stat", {Named("head stat")});
  router.GET("/", {Named("root")});
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
    const char* location;
  } cases[] = {
      {"HEAD", "/stat", 200, "\"head stat\"", ""},
      {"HEAD", "/stat/?a=1", 301, "<a href=\"/stat?a=1\">Moved Permanently</a>.\n\n", "/stat?a=1"},
      // A route of GET only is no route of HEAD, and the other way round.
      {"HEAD", "/mtr", 404, "404 page not found", ""},
      {"HEAD", "/mtr/", 404, "404 page not found", ""},
      {"HEAD", "/", 404, "404 page not found", ""},
      {"GET", "/stat", 200, "\"stat\"", ""},
      {"GET", "/", 200, "\"root\"", ""},
      {"POST", "/stat", 404, "404 page not found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Exchange ex = router.Dispatch(Req(c.method, c.target));
    EXPECT_EQ(ex.response.status, c.status);
    EXPECT_EQ(ex.response.body, c.body);
    EXPECT_EQ(FirstHeader(ex.response.headers, "Location"), c.location);
  }
}

TEST(Router, NotFoundChainRunsTheGlobalHandler) {
  Router router;
  int global_runs = 0;
  router.Use([&global_runs](Context& ctx) {
    ++global_runs;
    ctx.Next();
  });
  router.GET("/mtr", {Named("mtr")});
  router.Dispatch(Req("GET", "/mtr"));
  router.Dispatch(Req("POST", "/mtr"));
  router.Dispatch(Req("GET", "/elsewhere"));
  router.Dispatch(Req("GET", "/mtr/"));  // the redirect runs no chain
  // Counts GET /mtr and the two 404 answers, one for a method without a route and one for an
  // unknown path.
  EXPECT_EQ(global_runs, 3);
}

TEST(Context, NextAndAbortFollowTheChain) {
  std::vector<std::string> order;
  Router router;
  router.Use([&order](Context& ctx) {
    order.push_back("outer in");
    ctx.Next();
    order.push_back("outer out");
  });
  // a1 does not call Next and a2 still runs, so the chain goes on by itself when a handler
  // returns. Next is for a handler that has something to do after the rest, like the outer one.
  router.GET("/a", {[&order](Context&) { order.push_back("a1"); },
                    [&order](Context& ctx) {
                      order.push_back("a2");
                      ctx.Abort();
                    },
                    [&order](Context&) { order.push_back("a3"); }});
  Exchange ex = router.Dispatch(Req("GET", "/a"));
  // Abort keeps a3 from running but does not cut short handlers already entered, so outer out is
  // still recorded.
  EXPECT_EQ(order, (std::vector<std::string>{"outer in", "a1", "a2", "outer out"}));
  // Nothing written: status and headers go out with an empty body.
  EXPECT_EQ(ex.response.status, 200);
  EXPECT_FALSE(ex.response.written);
  EXPECT_TRUE(ex.response.body.empty());
}

TEST(Context, JsonKeepsAContentTypeSetBefore) {
  Router router;
  router.GET("/a", {[](Context& ctx) {
               ctx.response().SetHeader("content-type", "text/x-custom");
               ctx.JSON(201, json::Object{{"b", 1}, {"a", true}});
             }});
  Exchange ex = router.Dispatch(Req("GET", "/a"));
  EXPECT_EQ(ex.response.status, 201);
  EXPECT_EQ(FirstHeader(ex.response.headers, "Content-Type"), "text/x-custom");
  // One header in all shows that JSON found the lower-case name and added no second Content-Type.
  EXPECT_EQ(ex.response.headers.size(), 1u);
  // Object members come out sorted by name, not in the order written above.
  EXPECT_EQ(ex.response.body, "{\"a\":true,\"b\":1}");
}

// The shape of a status answer: blocking step, wait until a time point, blocking step, answer.
TEST(DeferredWork, StepsRunInOrderAndFinishAnswers) {
  // Held through a shared_ptr by the test, the handler and the steps, because the steps run after
  // the handler has returned.
  struct Trace {
    std::vector<std::string> steps;
    std::chrono::steady_clock::time_point wake;
    bool second_after_wake = false;
  };
  auto trace = std::make_shared<Trace>();
  Router router;
  router.Use(Recovery);
  router.GET("/slow", {[trace](Context& ctx) {
               trace->wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
               DeferredWork work;
               // A new DeferredWork already holds BlockingSteps as its mode; std::get would throw
               // if another alternative were active.
               BlockingSteps& blocking = std::get<BlockingSteps>(work.mode);
               blocking.first = [trace] {
                 trace->steps.push_back("first");
                 return true;
               };
               blocking.wait_until = trace->wake;
               blocking.second = [trace] {
                 trace->second_after_wake = std::chrono::steady_clock::now() >= trace->wake;
                 trace->steps.push_back("second");
               };
               // The answer goes through the Context passed in, not through ctx, since the
               // handler's own call is over by then.
               work.finish = [trace](Context& c) {
                 trace->steps.push_back("finish");
                 c.JSON(200, json::Value("done"));
               };
               ctx.Defer(std::move(work));
             }});
  Request request = Req("GET", "/slow");
  Exchange ex = router.Dispatch(request);
  ASSERT_TRUE(ex.deferred.has_value());
  EXPECT_TRUE(trace->steps.empty());  // nothing ran during dispatch
  // The wake time was taken from steady_clock, so this run has to wait on the real clock.
  orbisk::testing::RunDeferred(router, request, ex, orbisk::testing::Waits::kRealClock);
  EXPECT_EQ(trace->steps, (std::vector<std::string>{"first", "second", "finish"}));
  EXPECT_TRUE(trace->second_after_wake);
  EXPECT_FALSE(ex.deferred.has_value());
  EXPECT_EQ(ex.response.status, 200);
  EXPECT_EQ(ex.response.body, "\"done\"");
}

// The wait starts with the work, so the first step's cost lies inside it, and the second step
// runs only once both have ended.
TEST(DeferredWork, TheSecondStepWaitsForTheClock) {
  using orbisk::testing::InlineSteps;
  // Time is moved by hand in this test, so nothing really sleeps and the limit can be checked to
  // the millisecond.
  const InlineSteps::TimePoint start{};
  const auto wake = start + std::chrono::milliseconds(500);
  std::vector<std::string> steps;
  DeferredWork work;
  BlockingSteps& blocking = std::get<BlockingSteps>(work.mode);
  blocking.first = [&steps] {
    steps.push_back("first");
    return true;
  };
  blocking.wait_until = wake;
  blocking.second = [&steps] { steps.push_back("second"); };
  InlineSteps scheduler;
  bool done = false;
  // Completion is reported through the callback, whose exception pointer is null when no step
  // threw.
  RunBlockingSteps(scheduler, blocking, [&](std::exception_ptr failure) {
    EXPECT_FALSE(failure);
    done = true;
  });
  // The first step has already run inside the call; the second is still held back by the wait.
  EXPECT_EQ(steps, (std::vector<std::string>{"first"}));
  // At 499 of the 500 ms nothing may happen yet; at exactly 500 the second step runs.
  scheduler.AdvanceTo(wake - std::chrono::milliseconds(1));
  EXPECT_FALSE(done);
  scheduler.AdvanceTo(wake);
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(done);
  EXPECT_EQ(scheduler.PendingWaits(), 0u);
}

TEST(DeferredWork, FailuresAreRecoveredLikeAnyHandlerFailure) {
  // The expected steps show where the work stops: a throwing first step keeps both the second and
  // the finish from running, a throwing second step only the finish.
  const struct {
    const char* name;
    bool throw_first;
    bool throw_second;
    bool nan_in_finish;
    const char* failure_text;
    std::vector<std::string> steps;
  } cases[] = {
      {"first throws", true, false, false, "first step failed", {"first"}},
      {"second throws", false, true, false, "second step failed", {"first", "second"}},
      {"finish cannot encode", false, false, true, "NaN", {"first", "second", "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto steps = std::make_shared<std::vector<std::string>>();
    Router router;
    router.Use(Recovery);
    // Capturing c by reference holds because the router and its request do not outlive this round
    // of the loop.
    router.GET("/slow", {[&c, steps](Context& ctx) {
                 DeferredWork work;
                 BlockingSteps& blocking = std::get<BlockingSteps>(work.mode);
                 blocking.first = [&c, steps] {
                   steps->push_back("first");
                   if (c.throw_first) throw std::runtime_error("first step failed");
                   return true;
                 };
                 blocking.second = [&c, steps] {
                   steps->push_back("second");
                   if (c.throw_second) throw std::runtime_error("second step failed");
                 };
                 work.finish = [&c, steps](Context& f) {
                   steps->push_back("finish");
                   f.JSON(200, c.nan_in_finish ? json::Value(std::nan("")) : json::Value(1));
                 };
                 ctx.Defer(std::move(work));
               }});
    CaptureFd err(2);
    Response response = orbisk::testing::Answer(router, Req("GET", "/slow"));
    std::string record = err.Text();
    EXPECT_EQ(*steps, c.steps);
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.body.empty());
    // JSON sets the content type before it encodes, so the header is there when the finish fails
    // and absent when a step throws before the finish.
    EXPECT_EQ(FirstHeader(response.headers, "Content-Type"),
              c.nan_in_finish ? "application/json; charset=utf-8" : "");
    EXPECT_NE(record.find(" panic recovered:\n"), std::string::npos) << record;
    EXPECT_NE(record.find(c.failure_text), std::string::npos) << record;
  }
}

TEST(DeferredWork, AFirstStepThatDeclinesSkipsTheWaitAndTheSecondStep) {
  auto steps = std::make_shared<std::vector<std::string>>();
  Router router;
  router.Use(Recovery);
  router.GET("/early", {[steps](Context& ctx) {
               DeferredWork work;
               BlockingSteps& blocking = std::get<BlockingSteps>(work.mode);
               blocking.first = [steps] {
                 steps->push_back("first");
                 return false;
               };
               // Long enough that waiting it out would break the time limit below.
               blocking.wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
               blocking.second = [steps] { steps->push_back("second"); };
               work.finish = [steps](Context& f) {
                 steps->push_back("finish");
                 f.JSON(500, json::Value("early"));
               };
               ctx.Defer(std::move(work));
             }});
  const auto start = std::chrono::steady_clock::now();
  Response response = orbisk::testing::Answer(router, Req("GET", "/early"));
  // Well before the 30 s wait would end.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            orbisk::testing::Scaled(std::chrono::seconds(10), std::chrono::seconds(20)));
  // The finish still runs, as it is what writes the answer.
  EXPECT_EQ(*steps, (std::vector<std::string>{"first", "finish"}));
  EXPECT_EQ(response.body, "\"early\"");
}

TEST(DeferredWork, OnlyOncePerRequest) {
  Router router;
  router.Use(Recovery);
  router.GET("/twice", {[](Context& ctx) {
               // The first call stores its work; the second one throws, and Recovery turns that
               // into the record and the 500.
               ctx.Defer(DeferredWork{});
               ctx.Defer(DeferredWork{});
             }});
  CaptureFd err(2);
  Exchange ex = router.Dispatch(Req("GET", "/twice"));
  EXPECT_NE(err.Text().find("only once"), std::string::npos);
  EXPECT_FALSE(ex.deferred.has_value());  // the failure dropped the work
  EXPECT_EQ(ex.response.status, 500);
}

TEST(ResponseHead, LinesInOrderWithLengthAndConnection) {
  Response response;
  response.status = 404;
  response.SetHeader("Content-Type", "text/plain");
  // The carriage return and the line feed each become a blank, hence the two blanks in the
  // expected text, and the value stays on its own line.
  response.SetHeader("X-Odd", "a\r\nInjected: yes");
  response.body = "404 page not found";
  // The length 18 is the size of the body, and kNone writes no Connection line.
  EXPECT_EQ(ResponseHead(response, ConnectionHeader::kNone, "D"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nX-Odd: a  Injected: yes\r\n"
            "Date: D\r\nContent-Length: 18\r\n\r\n");
  response.status = 431;
  response.headers.clear();
  response.body.clear();
  // An empty body still gets a Content-Length of 0, and the Connection line comes last.
  EXPECT_EQ(ResponseHead(response, ConnectionHeader::kClose, "D"),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nDate: D\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  // The argument is in seconds since the Unix epoch, so 0 gives the epoch itself.
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
}

}  // namespace
}  // namespace orbisk::http
