/*
 * Lets handlers fail in several ways behind the recovery handler and checks the answer together
 * with the record written to standard error. DriveWithKey sends a request that carries the secret
 * in both its query and its Key header, so tests can check that the record shows the failure but
 * not the secret. Throw points are matched by line number, so each __LINE__ expression has to stay
 * directly above its throw. The request dump, which masks credentials, is also tested on its own.
 */
#include "http/recovery.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "http/envelope.hpp"
#include "http/router.hpp"
#include "support/capture_fd.hpp"
#include "support/inline_steps.hpp"

namespace orbisk::http {
namespace {

using orbisk::testing::CaptureFd;

constexpr const char* kSecret = "s3cr3t-Key-9";

// The result is dereferenced unchecked, so targets passed here must be valid.
Request Req(const std::string& target, HeaderList headers = {}) {
  return *Request::Make("GET", target, 11, std::move(headers));
}

// A router whose one route runs `handler` after the recovery handler.
Router RouterWith(Handler handler) {
  Router router;
  // Registered ahead of the route, so that it runs around the handler and sees what it throws.
  router.Use(Recovery);
  router.GET("/fail", {std::move(handler)});
  return router;
}

struct Outcome {
  Response response;
  std::string err;
};

Outcome DriveWithKey(const Router& router) {
  // Descriptor 2 has to be captured before the request runs, because the record is written while
  // the failure is handled.
  CaptureFd err(2);
  Response response = orbisk::testing::Answer(
      router, Req(std::string("/fail?key=") + kSecret, {{"Key", kSecret}, {"Host", "h"}}));
  return {std::move(response), err.Text()};
}

int throw_line = 0;

// Out of line, so that the throw expression has a frame and a line of its own.
[[gnu::noinline]] void GiveUp() {
  // The test reads this after the request. Nothing may come between this line and the throw, not
  // even a comment, or the expected line number is off by that much.
  throw_line = __LINE__ + 1;
  throw std::runtime_error("handler gave up");
}

TEST(Recovery, ThrowingHandlerGives500AndOneRecordWithTheThrowPoint) {
  Router router = RouterWith([](Context& ctx) {
    // Set before the throw to show that headers already on the response survive the failure.
    ctx.response().SetHeader("Content-Type", "text/csv");
    GiveUp();
  });
  Outcome out = DriveWithKey(router);
  EXPECT_EQ(out.response.status, 500);
  EXPECT_TRUE(out.response.body.empty());
  EXPECT_EQ(FirstHeader(out.response.headers, "Content-Type"), "text/csv");
  EXPECT_FALSE(out.response.drop);

  const std::string& rec = out.err;
  static const std::regex kHead(
      "\n\n\x1b\\[31m\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \\[Recovery\\] "
      "\\d{4}/\\d{2}/\\d{2} - \\d{2}:\\d{2}:\\d{2} panic recovered:\nhandler gave up\n");
  // match_continuous ties the pattern to the start of the text, so nothing may be written before
  // the record.
  EXPECT_TRUE(std::regex_search(rec, kHead, std::regex_constants::match_continuous)) << rec;
  EXPECT_EQ(rec.substr(rec.size() - 5), "\x1b[0m\n");
  // The search starts at 1 because the record's own opening sits at 0.
  EXPECT_EQ(rec.find("\n\n\x1b[31m", 1), std::string::npos) << "exactly one record";
  // The first frame is the throw expression, with its address.
  const std::string frame = "http_recovery_test.cpp:" + std::to_string(throw_line) + " (0x";
  // The message has 15 characters and its line feed one more, so adding 16 gives the start of the
  // trace.
  const std::size_t first = rec.find("handler gave up\n") + 16;
  const std::string first_frame = rec.substr(first, rec.find('\n', first) - first);
  EXPECT_NE(first_frame.find(frame), std::string::npos) << rec;
  EXPECT_EQ(rec.find(kSecret), std::string::npos);
}

int worker_throw_line = 0;

[[gnu::noinline]] void FailOnWorker() {
  worker_throw_line = __LINE__ + 1;
  throw std::out_of_range("thrown on a worker");
}

TEST(Recovery, TraceFollowsAnExceptionCarriedFromAnotherThread) {
  // As from the worker pool: thrown on one thread, answered on another.
  std::exception_ptr carried;
  std::thread worker([&] {
    try {
      FailOnWorker();
    } catch (...) {
      // The exception pointer keeps the exception alive after the worker has ended.
      carried = std::current_exception();
    }
  });
  // Joining also makes the worker's writes to carried and worker_throw_line visible to this
  // thread.
  worker.join();
  // A throw in between must not take the carried exception's place.
  try {
    throw std::logic_error("unrelated");
  } catch (...) {
  }
  // The rethrow happens on another thread and at another place, yet the record must name the line
  // inside FailOnWorker. The trace therefore has to belong to the exception, not to the current
  // thread or the latest throw.
  Router router = RouterWith([carried](Context&) { std::rethrow_exception(carried); });
  Outcome out = DriveWithKey(router);
  EXPECT_EQ(out.response.status, 500);
  EXPECT_NE(out.err.find("panic recovered:\nthrown on a worker\n"), std::string::npos);
  EXPECT_NE(out.err.find("http_recovery_test.cpp:" + std::to_string(worker_throw_line) + " (0x"),
            std::string::npos)
      << out.err;
}

// The line of the throw below; unlike GiveUp, nothing is written, so threads may share it.
constexpr int kSharedThrowLine = __LINE__ + 1;
[[gnu::noinline]] void GiveUpOnAnyThread() { throw std::runtime_error("handler gave up"); }

TEST(Recovery, ConcurrentFailuresEachGetAWholeRecordWithTheirThrowPoint) {
  // Handlers failing on several threads at once, as on the worker pool: the throw-point hook,
  // the trace resolution and the record writes are shared by all of them.
  Router router = RouterWith([](Context&) { GiveUpOnAnyThread(); });
  constexpr int kThreads = 6;
  // Sized up front, so each thread writes an element of its own and the vector does not move
  // meanwhile.
  std::vector<int> statuses(kThreads);
  std::string err;
  {
    CaptureFd capture(2);
    // Holds the threads back until all have been started, so that their failures are likely to
    // overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        statuses[i] = orbisk::testing::Answer(router, Req("/fail")).status;
      });
    }
    go.store(true);
    // All threads must be done before the text is read, or records could be missing from it.
    for (std::thread& t : threads) t.join();
    err = capture.Text();
  }
  for (int status : statuses) EXPECT_EQ(status, 500);
  // Records start with two line feeds and red, and end with the colour reset.
  int records = 0;
  for (std::size_t at = err.find("\n\n\x1b[31m"); at != std::string::npos;
       at = err.find("\n\n\x1b[31m", at + 1)) {
    ++records;
    const std::size_t end = err.find("\x1b[0m\n", at);
    ASSERT_NE(end, std::string::npos) << err;
    const std::string rec = err.substr(at, end - at);
    EXPECT_NE(rec.find("panic recovered:\nhandler gave up\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("http_recovery_test.cpp:" + std::to_string(kSharedThrowLine) + " (0x"),
              std::string::npos)
        << rec;
  }
  // Output mixed into a record would fail the checks in the loop, and a lost record shows in this
  // count.
  EXPECT_EQ(records, kThreads) << err;
}

TEST(Recovery, NaNInAJsonAnswer) {
  Router router =
      RouterWith([](Context& ctx) { ctx.JSON(200, resp(true, json::Value(std::nan("")))); });
  Outcome out = DriveWithKey(router);
  EXPECT_EQ(out.response.status, 500);
  EXPECT_TRUE(out.response.body.empty());
  // The content type is in place before encoding fails on the NaN, so it stays although the body
  // is empty.
  EXPECT_EQ(FirstHeader(out.response.headers, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(out.err.find(" panic recovered:\n"), std::string::npos);
  EXPECT_NE(out.err.find("NaN"), std::string::npos) << out.err;
  EXPECT_EQ(out.err.find(kSecret), std::string::npos);
}

TEST(Recovery, ForeignExceptionTypesAreNamed) {
  // An int carries no message, so the record names its type instead.
  Router router = RouterWith([](Context&) { throw 42; });
  Outcome out = DriveWithKey(router);
  EXPECT_EQ(out.response.status, 500);
  EXPECT_NE(out.err.find("panic recovered:\nexception of type int\n"), std::string::npos)
      << out.err;
}

TEST(Recovery, BrokenConnectionIsRecordedWithTheMaskedRequestAndNotAnswered) {
  Router router = RouterWith([](Context& ctx) {
    // An answer is written first to show that the broken pipe after it still drops the response.
    ctx.JSON(200, json::Value(1));
    // std::system_error appends the text of its code to this message, which gives the Broken pipe
    // ending in the record.
    throw std::system_error(EPIPE, std::generic_category(), "write tcp 1.2.3.4:80->5.6.7.8:9");
  });
  CaptureFd err(2);
  Response response = orbisk::testing::Answer(
      router, Req(std::string("/fail?host=x&key=") + kSecret,
                  {{"Host", "h"}, {"Authorization", "Basic abc"}, {"KEY", kSecret}}));
  std::string rec = err.Text();
  EXPECT_TRUE(response.drop);
  static const std::regex kRecord(
      "\n\n\x1b\\[31m\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} "
      "write tcp 1\\.2\\.3\\.4:80->5\\.6\\.7\\.8:9: Broken pipe\n"
      "GET /fail\\?host=x&key=\\*\\*\\*\\*\\*\\* HTTP/1\\.1\r\nHost: h\r\n"
      "Authorization: \\*\r\nKey: \\*\\*\\*\\*\\*\\*\x1b\\[0m\n");
  // The whole text has to match, which rules out a trace or a second record after the dump.
  EXPECT_TRUE(std::regex_match(rec, kRecord)) << rec;
  EXPECT_EQ(rec.find("[Recovery]"), std::string::npos);
}

TEST(Recovery, BrokenConnectionCodes) {
  EXPECT_TRUE(IsBrokenConnection(std::error_code(EPIPE, std::system_category())));
  EXPECT_TRUE(IsBrokenConnection(std::make_error_code(std::errc::connection_reset)));
  EXPECT_FALSE(IsBrokenConnection(std::error_code(ECONNREFUSED, std::system_category())));
  EXPECT_FALSE(IsBrokenConnection(std::make_error_code(std::errc::timed_out)));
}

TEST(RequestDump, MasksEveryKeyValue) {
  // The query name is compared after decoding, so k%65y counts as key: its value is masked, while
  // the name is written as it was sent. keys is another name, and a key without a value has
  // nothing to mask.
  Request request = *Request::Make(
      "GET", "/mtr?key=abc&host=h&k%65y=def&key&keys=x&key=", 10,
      {{"Host", "127.0.0.1"}, {"key", "abc"}, {"authorization", "Bearer t"}, {"Key", ""}});
  EXPECT_EQ(RequestDump(request),
            "GET /mtr?key=******&host=h&k%65y=******&key&keys=x&key= HTTP/1.0\r\n"
            "Host: 127.0.0.1\r\nKey: ******\r\nAuthorization: *\r\nKey: ");
  EXPECT_EQ(RequestDump(*Request::Make("HEAD", "/")), "HEAD / HTTP/1.1");
}

TEST(RequestDump, MasksEveryCredentialHeader) {
  // A proxy's credentials and a browser's cookies are secrets as much as the key.
  Request request = *Request::Make("GET", "/stat", 11,
                                   {{"proxy-authorization", "Basic dXNlcjpwYXNz"},
                                    {"Cookie", "session=abc123; theme=dark"},
                                    {"COOKIE", ""},
                                    {"Authorization", "Bearer t"},
                                    {"Accept", "*/*"}});
  // Unlike an empty Key, an empty Cookie still becomes a star, and the scheme word in front of a
  // credential, such as Bearer, is masked with it.
  EXPECT_EQ(RequestDump(request),
            "GET /stat HTTP/1.1\r\nProxy-Authorization: *\r\nCookie: *\r\nCookie: *\r\n"
            "Authorization: *\r\nAccept: */*");
}

TEST(RequestDump, HeaderNamesInCanonicalForm) {
  // Only a hyphen starts a new word, so in my_header.v2 just the first m becomes a capital. A
  // digit at the start of a word uses up that place: 1st stays 1st.
  const std::pair<std::string, std::string> cases[] = {
      {"host", "Host"},
      {"HOST", "Host"},
      {"content-type", "Content-Type"},
      {"X-FORWARDED-for", "X-Forwarded-For"},
      {"x--y", "X--Y"},
      {"-x-", "-X-"},
      {"a1-b2", "A1-B2"},
      {"my_header.v2", "My_header.v2"},
      {"1st-try", "1st-Try"},
  };
  for (const auto& [sent, written] : cases) {
    SCOPED_TRACE(sent);
    Request request = *Request::Make("GET", "/", 11, {{sent, "Value With CASE"}});
    EXPECT_EQ(RequestDump(request), "GET / HTTP/1.1\r\n" + written + ": Value With CASE");
  }
}

}  // namespace
}  // namespace orbisk::http
