#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"

namespace orbisk::e2e {
namespace {

constexpr std::size_t kMaxHead = (1u << 20) + 4096;
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kKey = "k3y-S3cret";

// A GET of `target` whose head is exactly `size` bytes, padded with one long header.
std::string HeadOfSize(const std::string& target, std::size_t size) {
  std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: ";
  const std::size_t rest = std::string("\r\n\r\n").size();
  head.append(size - head.size() - rest, 'a');
  head += "\r\n\r\n";
  return head;
}

TEST(Api, StartupLines) {
  auto with_key = Agent::StartOnFreePort({"-key", kKey});
  ASSERT_TRUE(with_key->WaitForStdout("Api key: ******\n"));
  EXPECT_EQ(with_key->Stdout(),
            "Api port: " + std::to_string(with_key->port()) + "\nApi key: ******\n");
  auto without_key = Agent::StartOnFreePort();
  ASSERT_TRUE(without_key->WaitForStdout("Api key: \n"));
  EXPECT_EQ(without_key->Stdout(),
            "Api port: " + std::to_string(without_key->port()) + "\nApi key: \n");
  EXPECT_EQ(with_key->Stderr(), "");
}

TEST(Api, RoutingOverTheWire) {
  auto agent = Agent::StartOnFreePort();
  const int port = agent->port();
  for (const char* target : {"/", "/MTR", "//mtr", "/nothing", "/mtr//"}) {
    SCOPED_TRACE(target);
    HttpResponse res = Get(port, target);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.Header("Content-Type"), "text/plain");
    EXPECT_EQ(res.body, "404 page not found");
  }
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    SCOPED_TRACE(method);
    HttpResponse res = Request(port, method, "/mtr");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "404 page not found");
  }

  HttpResponse moved = Get(port, "/mtr/?host=a&count=2");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("Location"), "/mtr?host=a&count=2");
  EXPECT_EQ(moved.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(moved.body, "<a href=\"/mtr?host=a&amp;count=2\">Moved Permanently</a>.\n\n");

  HttpResponse escaped = Get(port, "/mt%72?count=7");
  EXPECT_EQ(escaped.status, 200);
  EXPECT_NE(escaped.body.find("\"count\":7"), std::string::npos);

  HttpResponse bad = Get(port, "/%zz");
  EXPECT_EQ(bad.status, 400);

  // HEAD is not GET: 404 with its headers and not one byte of body. The request after it on
  // the same connection parses cleanly only if no body was sent.
  Connection conn(port);
  ASSERT_TRUE(
      conn.Send("HEAD /mtr HTTP/1.1\r\nHost: x\r\n\r\nGET /mtr HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpResponse head = conn.ReadResponse(Scaled(5s), /*head_request=*/true);
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.Header("Content-Type"), "text/plain");
  EXPECT_EQ(head.Header("Content-Length"), "18");
  HttpResponse after = conn.ReadResponse(Scaled(5s));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.Header("Content-Type"), kJson);

  // Nothing of this reached a key check.
  EXPECT_TRUE(agent->WaitForStdoutCount("请求密钥", 2));
  EXPECT_EQ(Count(agent->Stdout(), "请求密钥"), 2u);  // the two /mtr GETs
}

TEST(Api, PlaceholdersByteForByte) {
  auto agent = Agent::StartOnFreePort();
  const std::string mtr = "MTR功能暂时禁用，等待依赖问题解决";
  const std::string iperf3 = "Iperf3功能暂时禁用，等待依赖问题解决";
  const std::string iperf3ws = "Iperf3 WebSocket功能暂时禁用，等待依赖问题解决";
  const struct {
    const char* target;
    std::string body;
  } cases[] = {
      {"/mtr", R"({"data":{"count":5,"host":"","message":")" + mtr + R"("},"success":true})"},
      {"/mtr?count=abc",
       R"({"data":{"count":0,"host":"","message":")" + mtr + "\"},\"success\":true}"},
      {"/mtr?count=",
       R"({"data":{"count":5,"host":"","message":")" + mtr + "\"},\"success\":true}"},
      {"/mtr?count=-3",
       R"({"data":{"count":-3,"host":"","message":")" + mtr + "\"},\"success\":true}"},
      {"/mtr?count=99999999999&host=example.org",
       R"({"data":{"count":2147483647,"host":"example.org","message":")" + mtr +
           "\"},\"success\":true}"},
      {"/mtr?host=a%3Cb%3E%26c+d",
       R"({"data":{"count":5,"host":"a\u003cb\u003e\u0026c d","message":")" + mtr +
           "\"},\"success\":true}"},
      {"/iperf3",
       R"({"data":{"host":"","message":")" + iperf3 + R"(","port":5201},"success":true})"},
      {"/iperf3?port=0",
       R"({"data":{"host":"","message":")" + iperf3 + "\",\"port\":5201},\"success\":true}"},
      {"/iperf3?port=abc",
       R"({"data":{"host":"","message":")" + iperf3 + "\",\"port\":5201},\"success\":true}"},
      {"/iperf3?port=",
       R"({"data":{"host":"","message":")" + iperf3 + "\",\"port\":5201},\"success\":true}"},
      {"/iperf3?port=80&host=h",
       R"({"data":{"host":"h","message":")" + iperf3 + "\",\"port\":80},\"success\":true}"},
      {"/iperf3?port=-1",
       R"({"data":{"host":"","message":")" + iperf3 + "\",\"port\":-1},\"success\":true}"},
      {"/iperf3ws?port=443",
       R"({"data":{"host":"","message":")" + iperf3ws + "\",\"port\":443},\"success\":true}"},
      {"/iperf3ws",
       R"({"data":{"host":"","message":")" + iperf3ws + "\",\"port\":5201},\"success\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse res = Get(agent->port(), c.target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), kJson);
    EXPECT_EQ(res.body, c.body);
  }
}

struct WireKeyCase {
  const char* name;
  Headers headers;
  const char* query;
  bool passes;
};

void ExpectKeyCases(const std::vector<std::string>& args, const std::vector<WireKeyCase>& cases) {
  auto agent = Agent::StartOnFreePort(args);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse res = Get(agent->port(), std::string("/iperf3") + c.query, c.headers);
    if (c.passes) {
      EXPECT_EQ(res.status, 200);
      EXPECT_NE(res.body.find("\"success\":true"), std::string::npos);
    } else {
      EXPECT_EQ(res.status, 500);
      EXPECT_EQ(res.body, R"({"data":"Api key Incorrect","success":false})");
      EXPECT_EQ(res.Header("Content-Type"), kJson);
    }
  }
  EXPECT_TRUE(agent->WaitForStdoutCount("请求密钥: [", cases.size()));
  const std::string out = agent->Stdout();
  EXPECT_EQ(Count(out, "请求密钥: ["), cases.size());
  EXPECT_EQ(out.find(kKey), std::string::npos) << out;
  EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
}

TEST(Api, KeyMatrixWithAConfiguredKey) {
  ExpectKeyCases({"-key", kKey},
                 {
                     {"header", {{"Key", kKey}}, "", true},
                     {"header in capitals", {{"KEY", kKey}}, "", true},
                     {"query", {}, "?key=k3y-S3cret", true},
                     {"wrong header, right query", {{"Key", "wrong"}}, "?key=k3y-S3cret", true},
                     {"right header, wrong query", {{"key", kKey}}, "?key=wrong", true},
                     {"both wrong", {{"Key", "wrong"}}, "?key=wrong", false},
                     {"none", {}, "", false},
                     {"first key counts", {}, "?key=wrong&key=k3y-S3cret", false},
                 });
  auto agent = Agent::StartOnFreePort({"-key", kKey});
  Get(agent->port(), "/mtr", {{"Key", kKey}});
  Get(agent->port(), "/mtr?key=other");
  EXPECT_TRUE(agent->WaitForStdoutCount("请求密钥: [", 2));
  EXPECT_EQ(agent->Stdout(), "Api port: " + std::to_string(agent->port()) +
                                 "\nApi key: ******\n"
                                 "请求密钥: [******], 查询密钥: [], 配置密钥: [******]\n"
                                 "请求密钥: [], 查询密钥: [******], 配置密钥: [******]\n");
}

TEST(Api, KeyMatrixWithAnEmptyKey) {
  ExpectKeyCases({}, {
                         {"none", {}, "", true},
                         {"only header", {{"Key", "wrong"}}, "", true},
                         {"only query", {}, "?key=wrong", true},
                         {"both non-empty", {{"Key", "wrong"}}, "?key=wrong", false},
                     });
}

TEST(Api, HeadLimitToTheByte) {
  auto agent = Agent::StartOnFreePort();
  {
    Connection conn(agent->port());
    ASSERT_TRUE(conn.Send(HeadOfSize("/mtr", kMaxHead)));
    HttpResponse res = conn.ReadResponse(Scaled(10s));
    EXPECT_EQ(res.status, 200);
    // The connection stays usable after a head at the limit.
    ASSERT_TRUE(conn.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(conn.ReadResponse(Scaled(5s)).status, 404);
  }
  {
    Connection conn(agent->port());
    ASSERT_TRUE(conn.Send(HeadOfSize("/nothing", kMaxHead)));
    EXPECT_EQ(conn.ReadResponse(Scaled(10s)).status, 404);
  }
  for (std::size_t size : {kMaxHead + 1, 2 * kMaxHead}) {
    SCOPED_TRACE(size);
    Connection conn(agent->port());
    // The server reads and drops what is sent after the refusal, so the whole send completes.
    EXPECT_TRUE(conn.Send(HeadOfSize("/mtr", size)));
    HttpResponse res = conn.ReadResponse(Scaled(10s));
    EXPECT_EQ(res.status, 431);
    EXPECT_EQ(res.Header("Connection"), "close");
    EXPECT_TRUE(conn.WaitClosed(Scaled(5s)));
  }
  EXPECT_EQ(Get(agent->port(), "/mtr").status, 200);
}

TEST(Api, LongHeaderValueDoesNotKillTheProcess) {
  auto agent = Agent::StartOnFreePort({"-key", kKey});
  HttpResponse res =
      Get(agent->port(), "/mtr", {{"X-Long", std::string(70000, 'v')}, {"Key", kKey}});
  EXPECT_EQ(res.status, 200);
  res = Get(agent->port(), "/mtr", {{"Key", std::string(70000, 'k')}});
  EXPECT_EQ(res.status, 500);  // a long wrong key is just a wrong key
  EXPECT_EQ(Get(agent->port(), "/mtr?key=k3y-S3cret").status, 200);
  EXPECT_FALSE(agent->WaitExit(0ms).has_value());
}

TEST(Api, PipelinedRequestsAnsweredInOrder) {
  auto agent = Agent::StartOnFreePort();
  Connection conn(agent->port());
  std::string batch;
  for (int i = 1; i <= 20; ++i) {
    batch += "GET /mtr?count=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    if (i % 5 == 0) batch += "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  ASSERT_TRUE(conn.Send(batch));
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    HttpResponse res = conn.ReadResponse(Scaled(5s));
    ASSERT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("\"count\":" + std::to_string(i) + ","), std::string::npos);
    if (i % 5 == 0) {
      EXPECT_EQ(conn.ReadResponse(Scaled(5s)).status, 404);
    }
  }
}

TEST(Api, RequestBodiesAreReadAndDropped) {
  auto agent = Agent::StartOnFreePort();
  Connection conn(agent->port());
  ASSERT_TRUE(
      conn.Send("POST /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world"
                "GET /mtr?count=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"
                "GET /mtr?count=2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n0\r\n\r\n"
                "GET /mtr?count=3 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(conn.ReadResponse(Scaled(5s)).status, 404);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    HttpResponse res = conn.ReadResponse(Scaled(5s));
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("\"count\":" + std::to_string(i) + ","), std::string::npos);
  }
  // A 3 MB body on the next connection.
  Connection big(agent->port());
  ASSERT_TRUE(big.Send("POST /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n" +
                       std::string(3000000, 'b') + "GET /mtr HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(big.ReadResponse(Scaled(10s)).status, 404);
  EXPECT_EQ(big.ReadResponse(Scaled(10s)).status, 200);
}

TEST(Api, ClientWaitingForContinueGetsTheAnswerAndTheEnd) {
  auto agent = Agent::StartOnFreePort();
  Connection conn(agent->port());
  ASSERT_TRUE(
      conn.Send("POST /mtr HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n"
                "Expect: 100-continue\r\n\r\n"));
  HttpResponse res = conn.ReadResponse(Scaled(5s));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.Header("Connection"), "close");
  EXPECT_TRUE(conn.WaitClosed(Scaled(5s)));
}

TEST(Api, ServesIPv6LoopbackToo) {
  auto agent = Agent::StartOnFreePort();
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 here";
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(agent->port()));
  addr.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const auto patience = Scaled(10s);
  const timeval limit{static_cast<time_t>(patience.count() / 1000),
                      static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);  // every read is bounded
  const std::string req = "GET /mtr HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
}

TEST(Api, PortThatCannotBeListenedOn) {
  auto first = Agent::StartOnFreePort();
  RunResult taken = orbisk::e2e::Run({"-port", std::to_string(first->port())});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.out,
            "Api port: " + std::to_string(first->port()) + "\nApi key: \n");  // printed first
  EXPECT_NE(taken.err.find("address already in use"), std::string::npos) << taken.err;

  // A port no socket can have is a configuration error, found before anything is printed.
  RunResult out_of_range = orbisk::e2e::Run({"-port", "70000"});
  EXPECT_EQ(out_of_range.status, 2);
  EXPECT_EQ(out_of_range.out, "");
  EXPECT_EQ(out_of_range.err,
            "invalid value \"70000\" for flag -port: port must be from 0 to 65535\n");
}

TEST(Api, SignalsStopServingWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto agent = Agent::StartOnFreePort();
    // An idle keep-alive connection does not hold the stop up.
    Connection idle(agent->port());
    ASSERT_TRUE(idle.Send("GET /mtr HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(idle.ReadResponse(Scaled(5s)).status, 200);
    agent->Signal(sig);
    EXPECT_EQ(agent->WaitExit(Scaled(5s)), std::optional<int>(0));
    EXPECT_EQ(agent->Stderr(), "");
  }
}

TEST(Api, StalledConnectionsAreClosed) {
  // A build of the agent whose time-outs the environment shortens from a minute or two.
  auto agent = Agent::StartOnFreePort(
      {}, {{"ORBISK_HEAD_TIMEOUT_MS", "300"}, {"ORBISK_IDLE_TIMEOUT_MS", "400"}},
      Launch::Binary(TimeoutsAgentBinary()));
  Connection half_head(agent->port());
  ASSERT_TRUE(half_head.Send("GET /mtr HTTP/1.1\r\nHost: x\r\n"));
  Connection silent(agent->port());
  Connection idle(agent->port());
  ASSERT_TRUE(idle.Send("GET /mtr HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(idle.ReadResponse(Scaled(5s)).status, 200);
  EXPECT_TRUE(half_head.WaitClosed(Scaled(5s)));
  EXPECT_TRUE(silent.WaitClosed(Scaled(5s)));
  EXPECT_TRUE(idle.WaitClosed(Scaled(5s)));
  EXPECT_EQ(Get(agent->port(), "/mtr").status, 200);
}

TEST(Api, TheAgentTakesNoTimeOutsFromTheEnvironment) {
  auto agent = Agent::StartOnFreePort(
      {}, {{"ORBISK_HEAD_TIMEOUT_MS", "100"}, {"ORBISK_IDLE_TIMEOUT_MS", "100"}});
  Connection half_head(agent->port());
  ASSERT_TRUE(half_head.Send("GET /mtr HTTP/1.1\r\nHost: x\r\n"));
  Connection idle(agent->port());
  ASSERT_TRUE(idle.Send("GET /mtr HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(idle.ReadResponse(Scaled(5s)).status, 200);
  // Far past the 100 ms asked for, both are still open: the time-outs are 60 s and 120 s.
  EXPECT_FALSE(half_head.WaitClosed(1s));
  EXPECT_FALSE(idle.WaitClosed(0ms));
  ASSERT_TRUE(idle.Send("GET /mtr HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(idle.ReadResponse(Scaled(5s)).status, 200);
}

TEST(Api, RunningOutOfDescriptorsDoesNotStopAccepting) {
  // The limit is lowered under the running agent, below the connection cap it took at start
  // (an inherited low soft limit the agent raises at start).
  auto agent = Agent::StartOnFreePort();
  rlimit low{};
  ASSERT_EQ(::prlimit(agent->pid(), RLIMIT_NOFILE, nullptr, &low), 0);
  low.rlim_cur = 40;
  ASSERT_EQ(::prlimit(agent->pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<Connection>> hogs;
  for (int i = 0; i < 60; ++i) hogs.push_back(std::make_unique<Connection>(agent->port()));
  EXPECT_TRUE(agent->WaitForStderr("too many open files", Scaled(5s))) << agent->Stderr();
  hogs.clear();
  HttpResponse res = Get(agent->port(), "/mtr", {}, Scaled(10s));
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(agent->WaitExit(0ms).has_value());
}

}  // namespace
}  // namespace orbisk::e2e
