// /iperf3 and /iperf3ws with network_tests on, against a real iperf3 server: on 127.0.0.1, and
// in the routed network of namespaces that the path tests build. Each throughput check is a
// ratio against `iperf3 -c` on the same link in the same run, never an absolute speed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/fake_iperf3_server.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/json_reader.hpp"
#include "e2e/support/test_network.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

constexpr const char* kKey = "thr0ughput";
constexpr const char* kIperf3 = "/usr/bin/iperf3";
// Debian's interpreter, where python3-websockets lives (another python3 may come first in PATH).
constexpr const char* kPython = "/usr/bin/python3";

// A WebSocket client that nobody here wrote (python3-websockets). It prints one line per
// message, "message <seconds since connected> <text>", then "close <code>"; "refused <status>"
// when the server does not upgrade. With "early" it closes after the first message. A third
// argument names the certificate to trust for wss://. WS_ORIGIN, when set, is sent as the
// Origin, as a browser sends its page's.
constexpr const char* kWebSocketClient = R"(
import asyncio, os, ssl, sys, time
import websockets

async def main(url, mode, ca):
    start = time.monotonic()
    tls = ssl.create_default_context(cafile=ca) if ca else None
    try:
        ws = await websockets.connect(url, open_timeout=10, close_timeout=10, ping_interval=None,
                                      ssl=tls, origin=os.environ.get("WS_ORIGIN"))
    except websockets.InvalidStatusCode as e:
        print("refused", e.status_code, flush=True)
        return
    try:
        async for m in ws:
            print("message %.3f %s" % (time.monotonic() - start, m), flush=True)
            if mode == "early":
                break
    except websockets.ConnectionClosed:
        pass
    await ws.close()
    print("close", ws.close_code, flush=True)

asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None))
)";

// iperf3 -c against the same server, as the reference figure; -1 when it failed.
double ClientReceivedBitsPerSecond(const std::string& host, int port, const std::string& args,
                                   const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {kIperf3, "-c", host, "-p", std::to_string(port), "-J"});
  for (std::size_t at = 0; at < args.size();) {
    const std::size_t space = args.find(' ', at);
    argv.push_back(args.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  const std::string binary = argv.front();
  argv.erase(argv.begin());
  // Between tests the server resets: for a moment it says it is busy, refuses connections
  // while it opens its listening socket again, or resets one that waited on the socket it
  // closed.
  for (int attempt = 0; attempt < 5; ++attempt) {
    RunResult run = RunProgram(binary, argv, "/dev/null", Scaled(30s));
    std::optional<JsonValue> doc = ParseJson(run.out);
    if (!doc) break;
    if (!(*doc)["error"].IsString()) {
      return run.status == 0 ? (*doc)["end"]["sum_received"]["bits_per_second"].Number() : -1;
    }
    const std::string& error = (*doc)["error"].String();
    if (error.find("busy") == std::string::npos &&
        error.find("unable to connect") == std::string::npos &&
        error.find("reset by peer") == std::string::npos) {
      ADD_FAILURE() << "iperf3 -c: " << error;
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  return -1;
}

// Starts `iperf3 -s` and waits until it says it listens. Not by connecting: the server would
// take that connection for a client's and be busy with it for a moment.
std::unique_ptr<Agent> StartIperfServer(std::vector<std::string> args, int port, Launch launch) {
  launch.binary = kIperf3;
  args.insert(args.end(), {"-s", "-p", std::to_string(port), "--forceflush"});
  auto server = Agent::Start(args, 0, {}, launch);
  if (!server->WaitForStdout("Server listening on " + std::to_string(port), Scaled(10s))) {
    ADD_FAILURE() << "iperf3 -s did not start: " << server->Stderr();
    return nullptr;
  }
  return server;
}

// The agent's throughput may be half of iperf3's at worst. A sanitizer build runs the agent's own
// code (not the kernel's copying, nor the reference iperf3) the time scale's times slower, and
// on loopback that code is what bounds it: the floor is lowered by as much.
double LowestRatio() { return 0.5 / orbisk::testing::TimeScale(); }

// For the tests that read no figure of a test's length: each of its seconds 250 ms long (one
// second unless shortened), so that a test of time=1 ends after a quarter of a second.
constexpr const char* kShortSecondMs = "250";

std::string IperfQuery(const std::string& host, int port, const std::string& rest) {
  return "host=" + host + "&port=" + std::to_string(port) + (rest.empty() ? "" : "&" + rest);
}

// An agent with network tests on and an iperf3 server on a free loopback port.
class Iperf3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = Agent::StartOnFreePort({"-c", Config()});
    server_port_ = FreePort();
    server_ = StartIperfServer({"-B", "127.0.0.1"}, server_port_, Launch::Binary(kIperf3));
    ASSERT_TRUE(server_);
  }

  std::string Config() {
    return files_.Write("orbisk.yaml", std::string("key: ") + kKey + "\nnetwork_tests: true\n");
  }

  // Replaces the agent with one whose own bounds (ORBISK_IPERF_MARGIN_MS and the like) are
  // shortened, for a test that waits for one of them.
  void UseAgentWithWaits(const std::map<std::string, std::string>& waits) {
    agent_.reset();
    agent_ = Agent::StartOnFreePort({"-c", Config()}, waits, Launch::Binary(TimeoutsAgentBinary()));
  }

  HttpResponse Iperf3(const std::string& query) {
    return Get(agent_->port(), "/iperf3?" + query, {{"Key", kKey}}, Scaled(60s));
  }

  // A test right after another: the server may still be resetting (busy, or its listening
  // socket not yet open again), which the agent reports as 502; asked again, it runs.
  HttpResponse Iperf3AfterAnother(const std::string& query) {
    HttpResponse res;
    for (int attempt = 0; attempt < 5; ++attempt) {
      res = Iperf3(query);
      if (res.status != 502) break;
      std::this_thread::sleep_for(200ms);
    }
    return res;
  }

  std::string Local(const std::string& rest) { return IperfQuery("127.0.0.1", server_port_, rest); }

  std::string Request(const std::string& query) {
    return "GET /iperf3?" + query + " HTTP/1.1\r\nHost: x\r\nKey: " + kKey + "\r\n\r\n";
  }

  // Runs the WebSocket client; its output lines.
  std::vector<std::string> WebSocket(const std::string& query, const std::string& mode,
                                     const std::string& ca = "", const std::string& origin = "") {
    const std::string script = files_.Write("ws_client.py", kWebSocketClient);
    const std::string url = (ca.empty() ? "ws" : "wss") + std::string("://127.0.0.1:") +
                            std::to_string(agent_->port()) + "/iperf3ws?" + query;
    std::vector<std::string> args{script, url, mode};
    if (!ca.empty()) args.push_back(ca);
    std::map<std::string, std::string> env;
    if (!origin.empty()) env["WS_ORIGIN"] = origin;
    RunResult run = RunProgram(kPython, args, "/dev/null", Scaled(60s), env);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < run.out.size()) {
      const std::size_t end = run.out.find('\n', at);
      lines.push_back(run.out.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (lines.empty()) lines.push_back("no output: " + run.err);
    return lines;
  }

  // True when the server takes a new test within a few seconds: a short one, of one megabyte.
  bool ServerIsFree() {
    return WaitFor(
        [this] { return ClientReceivedBitsPerSecond("127.0.0.1", server_port_, "-n 1M") > 0; },
        Scaled(8s));
  }

  testing::TempTree files_;
  std::unique_ptr<Agent> agent_;
  std::unique_ptr<Agent> server_;
  int server_port_ = 0;
};

// What every answer must hold, with iperf3's names and units.
void ExpectTheReport(const JsonValue& result, int streams, int seconds, bool reverse) {
  const JsonValue& start = result["start"];
  EXPECT_EQ(start["connected"].Items().size(), static_cast<std::size_t>(streams));
  EXPECT_EQ(start["test_start"]["num_streams"].Number(), streams);
  EXPECT_EQ(start["test_start"]["duration"].Number(), seconds);
  EXPECT_EQ(start["test_start"]["reverse"].Number(), reverse ? 1 : 0);
  const JsonValue::Array& intervals = result["intervals"].Items();
  EXPECT_EQ(intervals.size(), static_cast<std::size_t>(seconds));
  for (const JsonValue& interval : intervals) {
    EXPECT_EQ(interval["streams"].Items().size(), static_cast<std::size_t>(streams));
    EXPECT_GT(interval["sum"]["bytes"].Number(), 0);
    EXPECT_NEAR(interval["sum"]["seconds"].Number(), 1, 0.5);
  }
  const JsonValue& end = result["end"];
  for (const char* sum : {"sum_sent", "sum_received"}) {
    SCOPED_TRACE(sum);
    EXPECT_GT(end[sum]["bytes"].Number(), 0);
    EXPECT_GT(end[sum]["bits_per_second"].Number(), 0);
    EXPECT_NEAR(end[sum]["seconds"].Number(), seconds, 0.5);
  }
  EXPECT_TRUE(end["sum_sent"]["retransmits"].IsNumber());  // Linux counts them
  for (const char* cpu : {"host_total", "host_user", "host_system", "remote_total"}) {
    EXPECT_TRUE(end["cpu_utilization_percent"][cpu].IsNumber()) << cpu;
  }
  EXPECT_EQ(end["streams"].Items().size(), static_cast<std::size_t>(streams));
}

struct ThroughputCase {
  const char* name;
  const char* query;
  const char* client_args;
  int streams;
  bool reverse;
};

void PrintTo(const ThroughputCase& c, std::ostream* out) { *out << c.query; }

// One test per direction and stream count, so that each is measured (and, failing, told) alone.
class Iperf3Throughput : public Iperf3Test, public ::testing::WithParamInterface<ThroughputCase> {};

TEST_P(Iperf3Throughput, ForwardAndReverseWithOneAndFourStreams) {
  const ThroughputCase& c = GetParam();
  {
    // On a machine shared with other work, a neighbour's burst can halve either figure: a pair
    // out of the factor is measured once more.
    double ours = 0, reference = 0;
    for (int pair = 0; pair < 2; ++pair) {
      HttpResponse res = Iperf3AfterAnother(Local(c.query));
      ASSERT_EQ(res.status, 200) << res.body;
      EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
      std::optional<JsonValue> doc = ParseJson(res.body);
      ASSERT_TRUE(doc);
      EXPECT_TRUE((*doc)["success"].Bool());
      ExpectTheReport((*doc)["data"], c.streams, 1, c.reverse);

      ours = (*doc)["data"]["end"]["sum_received"]["bits_per_second"].Number();
      reference = ClientReceivedBitsPerSecond("127.0.0.1", server_port_, c.client_args);
      ASSERT_GT(reference, 0);
      if (ours / reference > LowestRatio() && ours / reference < 2.0) break;
    }
    EXPECT_GT(ours / reference, LowestRatio()) << ours << " against " << reference;
    EXPECT_LT(ours / reference, 2.0) << ours << " against " << reference;
  }
  // The key check ran as on every route.
  EXPECT_TRUE(
      agent_->WaitForStdoutCount("请求密钥: [******], 查询密钥: [], 配置密钥: [******]\n", 1));
}

INSTANTIATE_TEST_SUITE_P(
    , Iperf3Throughput,
    // One second each: the comparison needs the same conditions for both clients, not a long
    // run; the intervals of longer tests are checked over the WebSocket.
    ::testing::Values(ThroughputCase{"OneStream", "time=1", "-t 1", 1, false},
                      ThroughputCase{"FourStreams", "time=1&parallel=4", "-t 1 -P 4", 4, false},
                      ThroughputCase{"OneStreamReversed", "time=1&reverse=1", "-t 1 -R", 1, true},
                      ThroughputCase{"FourStreamsReversed", "time=1&reverse=1&parallel=4",
                                     "-t 1 -R -P 4", 4, true}),
    [](const ::testing::TestParamInfo<ThroughputCase>& info) { return info.param.name; });

TEST_F(Iperf3Test, BadInputIs400) {
  const struct {
    std::string query;
    const char* message;
  } cases[] = {
      {"port=5201", "host is empty"},
      {Local("time=0"), "time must be between 1 and 30"},
      {Local("time=31"), "time must be between 1 and 30"},
      {Local("parallel=9"), "parallel must be between 1 and 8"},
      {"host=127.0.0.1&port=-1", "port must be between 1 and 65535"},
      {"host=127.0.0.1&port=70000", "port must be between 1 and 65535"},
      {"host=224.0.0.1", "224.0.0.1 is not a unicast address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResponse res = Iperf3(c.query);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body,
              R"({"data":"Iperf3参数错误: )" + std::string(c.message) + R"(","success":false})");
  }
  HttpResponse wrong_key = Get(agent_->port(), "/iperf3?" + Local("time=1"), {{"Key", "wrong"}});
  EXPECT_EQ(wrong_key.status, 500);
  EXPECT_EQ(wrong_key.body, R"({"data":"Api key Incorrect","success":false})");
}

// A test other than the one asked for never runs: iperf3's options that the agent does not offer
// are refused by name, on both routes, and the server never hears of them.
TEST_F(Iperf3Test, UnsupportedIperf3OptionsAre400AndNoTestRuns) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"udp=1", "udp is not supported: only TCP tests run"},
      {"bitrate=10M", "bitrate is not supported: tests run without a rate limit"},
      {"bidir=1", "bidir is not supported: a test runs one way, reverse=1 for the other"},
      {"window=4M", "window is not supported"},
      {"zerocopy=1", "zerocopy is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    HttpResponse res = Iperf3(Local(std::string("time=1&") + c.option));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body,
              R"({"data":"Iperf3参数错误: )" + std::string(c.message) + R"(","success":false})");
  }
  EXPECT_EQ(WebSocket(Local("time=1&udp=1") + "&key=" + kKey, "run"),
            std::vector<std::string>{"refused 400"});
  // iperf3 -s names every client it accepts.
  EXPECT_EQ(server_->Stdout().find("Accepted connection"), std::string::npos) << server_->Stdout();
}

TEST_F(Iperf3Test, ServerFailuresAre502) {
  // Busy: iperf3's own client runs a test against the server. It writes its first lines at its
  // first interval's end: one of 100 ms lets them out at once.
  auto other = Agent::Start({"-c", "127.0.0.1", "-p", std::to_string(server_port_), "-t", "5", "-i",
                             "0.1", "--forceflush"},
                            0, {}, Launch::Binary(kIperf3));
  ASSERT_TRUE(other->WaitForStdout("connected to", Scaled(5s))) << other->Stderr();
  HttpResponse busy = Iperf3(Local("time=1"));
  EXPECT_EQ(busy.status, 502);
  EXPECT_EQ(busy.body,
            R"({"data":"Iperf3测试失败: the server is busy running a test","success":false})");
  other.reset();

  // Refused: nothing listens on the port.
  const int closed = FreePort();
  HttpResponse refused = Iperf3(IperfQuery("127.0.0.1", closed, "time=1"));
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, R"({"data":"Iperf3测试失败: connect 127.0.0.1:)" +
                              std::to_string(closed) + R"(: connection refused","success":false})");
}

// A server that sends CREATE_STREAMS again and again gets its streams once: the test ends with
// 502 at the repeat, and the agent, even with few descriptors, goes on serving.
TEST_F(Iperf3Test, ARepeatedCreateStreamsEndsTheTestWithTheStreamsOpenedOnce) {
  agent_.reset();
  const std::string config =
      files_.Write("few.yaml", std::string("key: ") + kKey + "\nnetwork_tests: true\n");
  // The /stat requests below check that it still serves, not the figures of their window.
  Launch few_descriptors = Launch::Through({"prlimit", "--nofile=128", "--"});
  few_descriptors.binary = TimeoutsAgentBinary();
  agent_ = Agent::StartOnFreePort(
      {"-c", config}, {{"ORBISK_STATUS_WINDOW_MS", kShortStatusWindowMs}}, few_descriptors);
  const pid_t pid = agent_->pid();
  FakeIperf3Server::Script script;
  script.repeated_create_streams = 100;
  for (int parallel : {1, 8}) {
    SCOPED_TRACE(parallel);
    std::string error;
    auto server = FakeIperf3Server::Start(script, error);
    ASSERT_TRUE(server) << error;
    Connection conn(agent_->port());
    ASSERT_TRUE(conn.Send(Request(
        IperfQuery("127.0.0.1", server->port(), "time=5&parallel=" + std::to_string(parallel)))));
    ASSERT_TRUE(WaitFor([&] { return server->accepted() >= parallel + 1; }));
    EXPECT_EQ(Get(agent_->port(), "/stat", {{"Key", kKey}}, Scaled(5s)).status, 200);
    HttpResponse res = conn.ReadResponse(Scaled(20s));
    EXPECT_EQ(res.status, 502);
    EXPECT_EQ(res.body, R"({"data":"Iperf3测试失败: the server sent CREATE_STREAMS out of turn",)"
                        R"("success":false})");
    ASSERT_TRUE(WaitFor([&] { return server->finished() == 1; }, Scaled(15s)));
    EXPECT_EQ(server->accepted(), parallel + 1);  // the control connection and the streams
    EXPECT_TRUE(WaitFor([pid] { return OpenSockets(pid) <= 2; })) << OpenSockets(pid);
  }
  EXPECT_EQ(Get(agent_->port(), "/stat", {{"Key", kKey}}, Scaled(5s)).status, 200);
  EXPECT_EQ(agent_->Stderr(), "");
}

// Figures in the server's results that cannot be held or written (here a stream from -1e308 s to
// 1e308 s, whose length is infinite) fail the test as a broken server does, on both routes.
TEST_F(Iperf3Test, ResultsOutOfRangeAre502AndAWebSocketError) {
  FakeIperf3Server::Script script;
  script.results = R"({"cpu_util_total":1,"cpu_util_user":0.5,"cpu_util_system":0.5,)"
                   R"("sender_has_retransmits":-1,"streams":[{"id":1,"bytes":1000,)"
                   R"("retransmits":-1,"start_time":-1e308,"end_time":1e308}]})";
  std::string error;
  auto server = FakeIperf3Server::Start(script, error);
  ASSERT_TRUE(server) << error;
  UseAgentWithWaits({{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}});
  const std::string message =
      "Iperf3测试失败: the server's results: streams[0].start_time is out of range";
  HttpResponse res = Iperf3(IperfQuery("127.0.0.1", server->port(), "time=1"));
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, R"({"data":")" + message + R"(","success":false})");

  const auto lines =
      WebSocket(IperfQuery("127.0.0.1", server->port(), "time=1") + "&key=" + kKey, "run");
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(R"({"streams":[)"), std::string::npos) << lines[0];  // the interval
  EXPECT_NE(lines[1].find(R"({"error":")" + message + R"("})"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "close 1011");
  EXPECT_EQ(agent_->Stderr(), "");
}

TEST_F(Iperf3Test, AServerThatNeverSpeaksIs504WithinTheBound) {
  // A listening socket that nobody accepts from: the kernel completes the connections, and no
  // byte ever comes back.
  const int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mute, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(mute, 8), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &size), 0);

  // The bound is the test's time (one second of 250 ms) and a margin of 250 ms (10 s unless
  // shortened).
  UseAgentWithWaits(
      {{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}, {"ORBISK_IPERF_MARGIN_MS", "250"}});
  const auto start = std::chrono::steady_clock::now();
  HttpResponse res = Iperf3(IperfQuery("127.0.0.1", ntohs(address.sin_port), "time=1"));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(mute);
  EXPECT_EQ(res.status, 504);
  EXPECT_EQ(res.body,
            R"({"data":"Iperf3测试失败: the test did not end within 500 ms","success":false})");
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 500ms + Scaled(2s));
}

TEST_F(Iperf3Test, ASecondConcurrentTestIs503) {
  // The first test runs for 1 s (four seconds of 250 ms): the second asks meanwhile.
  UseAgentWithWaits({{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}});
  Connection first(agent_->port());
  ASSERT_TRUE(first.Send(Request(Local("time=4"))));
  const pid_t pid = agent_->pid();
  // The listener, the connection, the control connection and the stream.
  ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) >= 4; }));
  HttpResponse busy = Iperf3(Local("time=1"));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, R"({"data":"Iperf3测试繁忙: a test is running already","success":false})");
  HttpResponse done = first.ReadResponse(Scaled(30s));
  EXPECT_EQ(done.status, 200) << done.body;
  // The place is free again.
  EXPECT_EQ(Iperf3AfterAnother(Local("time=1")).status, 200);
}

TEST_F(Iperf3Test, AClientThatLeavesCancelsTheTestAndFreesTheServer) {
  UseAgentWithWaits({{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}});
  const pid_t pid = agent_->pid();
  const std::size_t idle = 1;  // the listening socket
  ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) == idle; })) << OpenSockets(pid);
  enum class Leave { kClose, kReset, kPipelineThenClose };
  for (Leave leave : {Leave::kClose, Leave::kReset, Leave::kPipelineThenClose}) {
    SCOPED_TRACE(static_cast<int>(leave));
    Connection conn(agent_->port());
    // 7.5 s (thirty seconds of 250 ms): it runs still when the client leaves.
    ASSERT_TRUE(conn.Send(Request(Local("time=30&parallel=2"))));
    ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) == idle + 4; })) << OpenSockets(pid);
    if (leave == Leave::kPipelineThenClose) {
      // More than the agent keeps of a pipeline (64 KiB) while a test runs: it still sees the
      // client leave.
      ASSERT_TRUE(conn.Send(std::string(100 * 1024, 'x')));
    }
    if (leave == Leave::kReset) {
      conn.Reset();
    } else {
      conn.Close();
    }
    EXPECT_TRUE(WaitFor([pid] { return OpenSockets(pid) == idle; })) << OpenSockets(pid);
    EXPECT_TRUE(ServerIsFree());
  }
  EXPECT_EQ(Iperf3AfterAnother(Local("time=1")).status, 200);
  EXPECT_EQ(agent_->Stderr(), "");
}

// Past the 64 KiB the agent keeps, pipelined bytes are dropped while a test runs: the answer
// comes, and it is the connection's last.
TEST_F(Iperf3Test, APipelinePastTheCapGetsTheAnswerAndThenTheClose) {
  UseAgentWithWaits({{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}});
  Connection conn(agent_->port());
  std::string pipeline;
  while (pipeline.size() < 100 * 1024) pipeline += "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(conn.Send(Request(Local("time=1")) + pipeline));
  HttpResponse res = conn.ReadResponse(Scaled(30s));
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Connection"), "close");
  EXPECT_TRUE(conn.WaitClosed(Scaled(5s)));
}

TEST_F(Iperf3Test, WebSocketStreamsIntervalsThenEndThenCloses) {
  const auto lines = WebSocket(Local("time=3&parallel=2") + "&key=" + kKey, "run");
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  double previous = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(lines[i].rfind("message ", 0), 0u);
    const std::size_t space = lines[i].find(' ', 8);
    const double at = std::stod(lines[i].substr(8, space - 8));
    // About once a second: the agent's own one-second timer.
    EXPECT_GT(at - previous, i == 0 ? 0.5 : 0.7);
    EXPECT_LT(at - previous, i == 0 ? 1.0 + Scaled(1s).count() / 1000.0 : 1.3);
    previous = at;
    std::optional<JsonValue> interval = ParseJson(lines[i].substr(space + 1));
    ASSERT_TRUE(interval);
    EXPECT_EQ((*interval)["streams"].Items().size(), 2u);
    EXPECT_GT((*interval)["sum"]["bits_per_second"].Number(), 0);
  }
  const std::string end_text = lines[3].substr(lines[3].find(' ', 8) + 1);
  std::optional<JsonValue> end = ParseJson(end_text);
  ASSERT_TRUE(end) << lines[3];
  EXPECT_GT((*end)["sum_received"]["bits_per_second"].Number(), 0);
  EXPECT_TRUE((*end)["cpu_utilization_percent"].IsObject());
  EXPECT_EQ(lines[4], "close 1000");
  EXPECT_TRUE(
      agent_->WaitForStdoutCount("请求密钥: [], 查询密钥: [******], 配置密钥: [******]\n", 1));
}

TEST_F(Iperf3Test, WebSocketFailuresAndRefusals) {
  // A failing test: one error message, then 1011.
  const int closed = FreePort();
  const auto failed = WebSocket(IperfQuery("127.0.0.1", closed, "time=1") + "&key=" + kKey, "run");
  ASSERT_EQ(failed.size(), 2u) << ::testing::PrintToString(failed);
  EXPECT_NE(failed[0].find(R"({"error":"Iperf3测试失败: connect 127.0.0.1:)" +
                           std::to_string(closed) + R"(: connection refused"})"),
            std::string::npos)
      << failed[0];
  EXPECT_EQ(failed[1], "close 1011");

  // A wrong key gets the usual answer and no upgrade; so does bad input.
  EXPECT_EQ(WebSocket(Local("time=1") + "&key=wrong", "run"),
            std::vector<std::string>{"refused 500"});
  EXPECT_EQ(WebSocket(Local("time=99") + "&key=" + kKey, "run"),
            std::vector<std::string>{"refused 400"});

  // A plain GET without the upgrade.
  HttpResponse plain = Get(agent_->port(), "/iperf3ws?" + Local("time=1"), {{"Key", kKey}});
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body,
            R"({"data":"Iperf3参数错误: a WebSocket upgrade is required","success":false})");
}

// A page of another site, opened in a visitor's browser, cannot run tests through it: the
// upgrade is taken only from the agent's own origin, from those allowed_origins lists, and from
// clients that send no Origin.
TEST_F(Iperf3Test, AWebSocketFromAnotherSitesPageIsRefused) {
  // A test right after another may find the server still resetting (1011); asked again, it runs.
  auto run_from = [this](const std::string& query, const std::string& origin) {
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 5; ++attempt) {
      lines = WebSocket(query, "run", "", origin);
      if (lines.back() != "close 1011") break;
      std::this_thread::sleep_for(200ms);
    }
    return lines.back();
  };
  UseAgentWithWaits({{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}});
  const std::string query = Local("time=1") + "&key=" + kKey;
  const std::string own = "http://127.0.0.1:" + std::to_string(agent_->port());
  EXPECT_EQ(run_from(query, own), "close 1000");
  EXPECT_EQ(WebSocket(query, "run", "", "https://evil.example"),
            std::vector<std::string>{"refused 403"});
  EXPECT_EQ(WebSocket(query, "run", "", "http://localhost:" + std::to_string(agent_->port())),
            std::vector<std::string>{"refused 403"});
  EXPECT_EQ(WebSocket(query, "run", "", "null"), std::vector<std::string>{"refused 403"});

  // The answer, as the other refusals are written.
  Connection raw(agent_->port());
  ASSERT_TRUE(raw.Send("GET /iperf3ws?" + query +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
                       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n"));
  HttpResponse refused = raw.ReadResponse(Scaled(10s));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(refused.body,
            R"({"data":"Iperf3参数错误: the Origin is neither this host nor in allowed_origins",)"
            R"("success":false})");

  // A dashboard served elsewhere, listed.
  agent_.reset();
  const std::string config =
      files_.Write("origins.yaml", std::string("key: ") + kKey +
                                       "\nnetwork_tests: true\nallowed_origins:\n"
                                       "  - https://Dash.Example:443\n");
  agent_ = Agent::StartOnFreePort({"-c", config}, {{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}},
                                  Launch::Binary(TimeoutsAgentBinary()));
  const std::string moved = Local("time=1") + "&key=" + kKey;
  EXPECT_EQ(run_from(moved, "https://dash.example"), "close 1000");
  EXPECT_EQ(WebSocket(moved, "run", "", "https://evil.example"),
            std::vector<std::string>{"refused 403"});
  EXPECT_EQ(agent_->Stderr(), "");
}

TEST_F(Iperf3Test, AWebSocketClosedEarlyCancelsTheTest) {
  // The first interval comes after 500 ms; the test would run for 15 s (30 seconds of 500 ms).
  UseAgentWithWaits({{"ORBISK_IPERF_SECOND_MS", "500"}});
  const pid_t pid = agent_->pid();
  ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) == 1; })) << OpenSockets(pid);
  const auto start = std::chrono::steady_clock::now();
  const auto lines = WebSocket(Local("time=30") + "&key=" + kKey, "early");
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("message ", 0), 0u);
  EXPECT_EQ(lines[1], "close 1000");
  EXPECT_TRUE(WaitFor([pid] { return OpenSockets(pid) == 1; })) << OpenSockets(pid);
  EXPECT_TRUE(ServerIsFree());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);  // well before the test's 15 s
}

TEST_F(Iperf3Test, ASilentWebSocketPeerIsDroppedAndItsTestCancelled) {
  // Silence is allowed for 1 s here (20 s unless shortened).
  UseAgentWithWaits({{"ORBISK_WEBSOCKET_IDLE_MS", "1000"}});
  // A peer that upgrades and then never reads a frame or answers the ping. The clock starts
  // before the request leaves: the agent may take it up before this thread runs again.
  Connection peer(agent_->port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer.Send("GET /iperf3ws?" + Local("time=30") + "&key=" + kKey +
                        " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n"));
  EXPECT_TRUE(peer.WaitClosed(Scaled(30s)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);  // pinged after 500 ms of silence, dropped after 1 s
  EXPECT_LT(took, 1s + Scaled(3s));
  EXPECT_TRUE(ServerIsFree());
}

TEST_F(Iperf3Test, WebSocketOverTls) {
  // The same agent serving HTTPS, with a certificate made for this run.
  const std::string key = files_.path("key.pem");
  const std::string cert = files_.path("cert.pem");
  RunResult made =
      RunProgram("openssl",
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=localhost", "-addext",
                  "subjectAltName=IP:127.0.0.1"},
                 "/dev/null", Scaled(20s));
  ASSERT_EQ(made.status, 0) << made.err;
  agent_.reset();
  const std::string config = files_.Write(
      "tls.yaml", std::string("key: ") + kKey + "\nnetwork_tests: true\ntls_cert: " + cert +
                      "\ntls_key: " + key + "\n");
  agent_ = Agent::StartOnFreePort({"-c", config}, {{"ORBISK_IPERF_SECOND_MS", kShortSecondMs}},
                                  Launch::Binary(TimeoutsAgentBinary()));

  // One interval, the end, the close: the stream of intervals itself is checked over plain
  // WebSocket.
  const auto lines = WebSocket(Local("time=1") + "&key=" + kKey, "run", cert);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(R"({"streams":[)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("sum_received":)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "close 1000");
  const auto early = WebSocket(Local("time=20") + "&key=" + kKey, "early", cert);
  EXPECT_EQ(early.back(), "close 1000");
  EXPECT_TRUE(ServerIsFree());
  EXPECT_EQ(agent_->Stderr(), "");
}

TEST(Iperf3Origins, AValueThatIsNoOriginStopsStartUp) {
  testing::TempTree tree;
  const std::string file = tree.Write(
      "orbisk.yaml", "key: k\nnetwork_tests: true\nallowed_origins:\n  - dash.example\n");
  RunResult run = e2e::Run({"-c", file});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "yaml: unmarshal errors:\n"
            "  line 4: allowed_origins takes origins such as https://dash.example:8443, not "
            "`dash.ex...`\n");
}

// Through the routed network: the agent in its namespace, iperf3 -s on the target, reached by
// name through two routers.
TEST(Iperf3Network, ATestThroughRoutersByName) {
  std::string error;
  auto network = TestNetwork::Create(error);
  ASSERT_TRUE(network) << error;
  InNamespace inside(network->agent_namespace());
  ASSERT_EQ(inside.error(), "");
  testing::TempTree files;
  const std::string config =
      files.Write("orbisk.yaml", std::string("key: ") + kKey + "\nnetwork_tests: true\n");
  auto agent =
      Agent::StartOnFreePort({"-c", config}, {}, Launch::Through(network->AgentLauncher()));
  auto server = StartIperfServer({}, 5201, Launch::Through(network->TargetLauncher()));
  ASSERT_TRUE(server);

  for (const char* direction : {"", "&reverse=1"}) {
    SCOPED_TRACE(direction);
    double ours = 0, reference = 0;
    for (int pair = 0; pair < 2; ++pair) {  // one more pair when a neighbour's burst hit one
      HttpResponse res;
      for (int attempt = 0; attempt < 5 && res.status != 200; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(200ms);  // the server still resetting
        res = Get(agent->port(),
                  std::string("/iperf3?host=") + TestNetwork::kTargetName + "&time=1" + direction,
                  {{"Key", kKey}}, Scaled(60s));
      }
      ASSERT_EQ(res.status, 200) << res.body;
      std::optional<JsonValue> doc = ParseJson(res.body);
      ASSERT_TRUE(doc);
      const JsonValue& result = (*doc)["data"];
      ExpectTheReport(result, 1, 1, *direction != '\0');
      EXPECT_EQ(result["start"]["connected"][std::size_t{0}]["remote_host"].String(),
                TestNetwork::kTarget);
      EXPECT_EQ(result["start"]["connecting_to"]["host"].String(), TestNetwork::kTargetName);

      ours = result["end"]["sum_received"]["bits_per_second"].Number();
      reference = ClientReceivedBitsPerSecond(
          TestNetwork::kTarget, 5201, *direction ? "-t 1 -R" : "-t 1", network->AgentLauncher());
      ASSERT_GT(reference, 0);
      if (ours / reference > LowestRatio() && ours / reference < 2.0) break;
    }
    EXPECT_GT(ours / reference, LowestRatio()) << ours << " against " << reference;
    EXPECT_LT(ours / reference, 2.0) << ours << " against " << reference;
  }
}

}  // namespace
}  // namespace orbisk::e2e
