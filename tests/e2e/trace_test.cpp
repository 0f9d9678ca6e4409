// /mtr with network_tests on, against a real routed network of namespaces built by each test.
// The agent runs inside the agent namespace, and so does this thread while the test talks to
// it: every probe and every request stays inside that network.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/harness.hpp"
#include "e2e/support/test_network.hpp"
#include "oracle/json.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

constexpr const char* kKey = "n3t-k3y";
constexpr const char* kMtrPlaceholder =
    R"({"data":{"count":5,"host":"","message":"MTR功能暂时禁用，等待依赖问题解决"},"success":true})";

struct Hub {
  int ttl = 0;
  std::string host;
  double loss = -1;
  int sent = 0;
  double best = 0;
  double worst = 0;
  std::string others;  // the "others" array as written, empty when absent
};

// The hubs of a report as our own encoder writes them: members in a fixed order.
std::vector<Hub> Hubs(const std::string& body) {
  static const std::regex hub(
      R"re(\{"count":(\d+),"host":"([^"]*)","Loss%":([-0-9.e+]+),"Snt":(\d+),"Last":[-0-9.e+]+,)re"
      R"re("Avg":[-0-9.e+]+,"Best":([-0-9.e+]+),"Wrst":([-0-9.e+]+),"StDev":[-0-9.e+]+)re"
      R"re((?:,"others":(\[[^\]]*\]))?\})re");
  std::vector<Hub> hubs;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), hub); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    hubs.push_back({std::stoi(m[1]), m[2], std::stod(m[3]), std::stoi(m[4]), std::stod(m[5]),
                    std::stod(m[6]), m[7]});
  }
  return hubs;
}

std::vector<std::string> Hosts(const std::vector<Hub>& hubs) {
  std::vector<std::string> hosts;
  for (const Hub& hub : hubs) hosts.push_back(hub.host);
  return hosts;
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// The process's descriptors that are sockets (a sanitizer's runtime may open and close files
// of its own meanwhile).
// The agent's UDP and ICMP sockets: the only ones in its namespace.
std::size_t DatagramSockets(pid_t pid) {
  std::size_t n = 0;
  for (const char* table : {"udp", "udp6", "icmp", "icmp6", "raw", "raw6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) ++n;
  }
  return n;
}

std::string MtrRequest(const std::string& query) {
  return "GET /mtr?" + query + " HTTP/1.1\r\nHost: x\r\nKey: " + kKey + "\r\n\r\n";
}

// A fresh network, this thread inside its agent namespace, and an agent with network tests on.
// The waits of the tests that do not watch them: rounds 200 ms apart (1 s unless shortened),
// and the last answers waited for 500 ms (2 s; a slower build waits longer, so that every answer
// on these short links still counts).
std::chrono::milliseconds LastAnswersWait() {
  return std::min<std::chrono::milliseconds>(Scaled(500ms), 2s);
}

std::map<std::string, std::string> ShortRounds() {
  return {{"ORBISK_ROUND_INTERVAL_MS", "200"},
          {"ORBISK_PROBE_TIMEOUT_MS", std::to_string(LastAnswersWait().count())}};
}

class MtrTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}, ShortRounds()); }

  void Start(const TestNetwork::Options& options,
             const std::map<std::string, std::string>& waits = {}) {
    std::string error;
    network_ = TestNetwork::Create(error, options);
    ASSERT_TRUE(network_) << error;
    inside_ = std::make_unique<InNamespace>(network_->agent_namespace());
    ASSERT_EQ(inside_->error(), "");
    StartAgent(waits);
  }

  // `waits`: the agent's own bounds shortened (ORBISK_LOOKUP_BOUND_MS and the like), for a test
  // that waits for one of them.
  void StartAgent(const std::map<std::string, std::string>& waits) {
    agent_.reset();
    const std::string config =
        files_.Write("orbisk.yaml", std::string("key: ") + kKey + "\nnetwork_tests: true\n");
    Launch launch = Launch::Through(network_->AgentLauncher());
    if (!waits.empty()) launch.binary = TimeoutsAgentBinary();
    agent_ = Agent::StartOnFreePort({"-c", config}, waits, launch);
  }

  HttpResponse Mtr(const std::string& query) {
    return Get(agent_->port(), "/mtr?" + query, {{"Key", kKey}}, Scaled(60s));
  }

  testing::TempTree files_;
  std::unique_ptr<TestNetwork> network_;
  std::unique_ptr<InNamespace> inside_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(MtrTest, HubsAreTheRoutersThenTheTarget) {
  HttpResponse res = Mtr(std::string("host=") + TestNetwork::kTarget + "&count=2");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  const std::string head = R"({"data":{"report":{"mtr":{"src":")" + HostName() +
                           R"(","dst":"203.0.113.2","tos":0,"tests":2,"psize":"64",)"
                           R"("bitpattern":"0x00"},"hubs":[)";
  EXPECT_EQ(res.body.substr(0, head.size()), head);
  const std::string tail = R"(}]}},"success":true})";
  EXPECT_EQ(res.body.substr(res.body.size() - tail.size()), tail);

  std::vector<Hub> hubs = Hubs(res.body);
  EXPECT_EQ(Hosts(hubs), (std::vector<std::string>{TestNetwork::kRouter1, TestNetwork::kRouter2,
                                                   TestNetwork::kTarget}));
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    SCOPED_TRACE(hubs[i].host);
    EXPECT_EQ(hubs[i].ttl, static_cast<int>(i + 1));
    EXPECT_EQ(hubs[i].loss, 0);
    EXPECT_EQ(hubs[i].sent, 2);
    EXPECT_LE(hubs[i].best, hubs[i].worst);
    EXPECT_EQ(hubs[i].others, "");
  }
  // The key check ran as for every other route.
  EXPECT_TRUE(
      agent_->WaitForStdoutCount("请求密钥: [******], 查询密钥: [], 配置密钥: [******]\n", 1));
}

// mtr writes its figures as C's "%.5g" with ".0" added to a whole number: the form a reader of
// its reports expects.
bool HasMtrRealForm(const std::string& text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5g", std::strtod(text.c_str(), nullptr));
  std::string expected = buf;
  if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
  return text == expected;
}

bool IsInteger(const oracle::JsonNode& number) {
  return number.text.find_first_of(".eE") == std::string::npos;
}

// Walks our report beside mtr's: the same member names in the same order, the same JSON kind
// for every value, the same number form (integer or real; reals of five significant digits),
// and the same value except for the times, which differ from run to run.
void ExpectSameShape(const oracle::JsonNode& ours, const oracle::JsonNode& theirs,
                     const std::string& path) {
  using Kind = oracle::JsonNode::Kind;
  static const std::set<std::string> kTimes{"Last", "Avg", "Best", "Wrst", "StDev"};
  ASSERT_EQ(ours.kind, theirs.kind) << path;
  switch (theirs.kind) {
    case Kind::kObject:
      ASSERT_EQ(ours.names, theirs.names) << path;
      for (std::size_t i = 0; i < theirs.items.size(); ++i) {
        ExpectSameShape(ours.items[i], theirs.items[i], path + "." + theirs.names[i]);
      }
      break;
    case Kind::kArray:
      ASSERT_EQ(ours.items.size(), theirs.items.size()) << path;
      for (std::size_t i = 0; i < theirs.items.size(); ++i) {
        ExpectSameShape(ours.items[i], theirs.items[i], path + "[" + std::to_string(i) + "]");
      }
      break;
    case Kind::kNumber: {
      EXPECT_EQ(IsInteger(ours), IsInteger(theirs))
          << path << ": " << ours.text << " vs " << theirs.text;
      if (!IsInteger(theirs)) {
        EXPECT_TRUE(HasMtrRealForm(theirs.text)) << path << ": mtr wrote " << theirs.text;
        EXPECT_TRUE(HasMtrRealForm(ours.text)) << path << ": we wrote " << ours.text;
      }
      const std::string member = path.substr(path.rfind('.') + 1);
      if (kTimes.count(member) == 0) {
        EXPECT_EQ(ours.text, theirs.text) << path;
      }
      break;
    }
    default:
      EXPECT_EQ(ours.text, theirs.text) << path;
      EXPECT_EQ(ours.boolean, theirs.boolean) << path;
  }
}

// The same path, traced by Debian's mtr from the same namespace: our report reads as its
// --json report does, member for member, type for type and number form for number form, with
// the same hops in the same order; once on the plain path and once with a router that never
// answers, whose hop is all loss.
TEST_F(MtrTest, TheReportMatchesWhatMtrItselfReports) {
  std::vector<std::string> args = network_->AgentLauncher();
  const std::string program = args.front();
  args.erase(args.begin());
  // mtr waits 5 s for late answers after its last probe unless told otherwise, and a second
  // between rounds; here every answer comes within milliseconds, and it waits for the last ones
  // as long as the agent does.
  char grace[32];
  std::snprintf(grace, sizeof grace, "%.3f", LastAnswersWait().count() / 1000.0);
  for (const char* a : {"mtr", "--json", "--no-dns", "--report-cycles", "2", "--interval", "0.2",
                        "--gracetime", static_cast<const char*>(grace)}) {
    args.push_back(a);
  }
  args.push_back(TestNetwork::kTarget);
  // Our rounds as far apart as mtr's, and our last probes' answers waited for as in the test of
  // a silent target (the fixture's short waits). Both trace the path at the same time: each
  // reads only the answers to its own probes (mtr's ICMP echoes, our UDP datagrams), and no
  // router limits the rate of its answers.
  for (bool silent_router : {false, true}) {
    SCOPED_TRACE(silent_router ? "a silent router" : "every hop answers");
    if (silent_router) {
      ASSERT_EQ(network_->SilenceRouter(1), "");
    }
    std::future<RunResult> mtr = std::async(std::launch::async, [&program, &args] {
      return RunProgram(program, args, "/dev/null", Scaled(60s));
    });
    HttpResponse res = Mtr(std::string("host=") + TestNetwork::kTarget + "&count=2");
    RunResult peer = mtr.get();
    ASSERT_EQ(peer.status, 0) << peer.err;
    std::optional<oracle::JsonNode> theirs = oracle::ParseJson(peer.out);
    ASSERT_TRUE(theirs) << peer.out;

    ASSERT_EQ(res.status, 200) << res.body;
    std::optional<oracle::JsonNode> ours = oracle::ParseJson(res.body);
    ASSERT_TRUE(ours) << res.body;
    ASSERT_EQ(ours->names, (std::vector<std::string>{"data", "success"}));

    ExpectSameShape(ours->items[0], *theirs, "");
    EXPECT_FALSE(HasFailure()) << "ours:\n" << res.body << "\nmtr's:\n" << peer.out;
  }
}

TEST_F(MtrTest, NamesResolveToIpv4FirstAndToIpv6OnRequest) {
  HttpResponse v4 = Mtr(std::string("host=") + TestNetwork::kTargetName + "&count=1");
  ASSERT_EQ(v4.status, 200) << v4.body;
  EXPECT_NE(v4.body.find(R"("dst":"target.test")"), std::string::npos);
  EXPECT_EQ(Hosts(Hubs(v4.body)),
            (std::vector<std::string>{TestNetwork::kRouter1, TestNetwork::kRouter2,
                                      TestNetwork::kTarget}));

  HttpResponse v6 = Mtr(std::string("host=") + TestNetwork::kTargetName + "&count=1&ipv6=1");
  ASSERT_EQ(v6.status, 200) << v6.body;
  const std::vector<std::string> v6_path{TestNetwork::kRouter1V6, TestNetwork::kRouter2V6,
                                         TestNetwork::kTargetV6};
  EXPECT_EQ(Hosts(Hubs(v6.body)), v6_path);

  HttpResponse literal = Mtr(std::string("host=") + TestNetwork::kTargetV6 + "&count=1");
  ASSERT_EQ(literal.status, 200) << literal.body;
  EXPECT_EQ(Hosts(Hubs(literal.body)), v6_path);
}

TEST_F(MtrTest, IcmpEchoThroughRawAndDatagramSockets) {
  const std::vector<std::string> v4_path{TestNetwork::kRouter1, TestNetwork::kRouter2,
                                         TestNetwork::kTarget};
  const std::vector<std::string> v6_path{TestNetwork::kRouter1V6, TestNetwork::kRouter2V6,
                                         TestNetwork::kTargetV6};
  // As root with every capability, and no group allowed datagram ICMP sockets (the kernel's
  // default), the agent falls back to a raw socket.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "raw socket" : "datagram socket");
    HttpResponse v4 = Mtr(std::string("host=") + TestNetwork::kTarget + "&count=1&proto=icmp");
    ASSERT_EQ(v4.status, 200) << v4.body;
    EXPECT_EQ(Hosts(Hubs(v4.body)), v4_path);
    HttpResponse v6 = Mtr(std::string("host=") + TestNetwork::kTargetV6 + "&count=1&proto=icmp");
    ASSERT_EQ(v6.status, 200) << v6.body;
    EXPECT_EQ(Hosts(Hubs(v6.body)), v6_path);
    ASSERT_EQ(network_->AllowPingSockets(), "");
  }
}

TEST_F(MtrTest, ASilentRouterIsUnknownWhileLaterHopsAnswer) {
  ASSERT_EQ(network_->SilenceRouter(1), "");
  HttpResponse res = Mtr(std::string("host=") + TestNetwork::kTarget + "&count=1");
  ASSERT_EQ(res.status, 200) << res.body;
  std::vector<Hub> hubs = Hubs(res.body);
  EXPECT_EQ(Hosts(hubs),
            (std::vector<std::string>{"???", TestNetwork::kRouter2, TestNetwork::kTarget}));
  ASSERT_EQ(hubs.size(), 3u);
  EXPECT_EQ(hubs[0].loss, 100);
  EXPECT_EQ(hubs[0].sent, 1);
  EXPECT_EQ(hubs[0].best, 0);
  EXPECT_EQ(hubs[2].loss, 0);
}

TEST_F(MtrTest, ATargetThatNeverAnswersEndsInTenSilentHops) {
  // The last probes' answers are waited for 500 ms (2 s unless shortened); a slower build waits
  // longer, so that the routers' answers still count.
  StartAgent({{"ORBISK_PROBE_TIMEOUT_MS", std::to_string(LastAnswersWait().count())}});
  // Both families at once, each test on its own connection.
  const char* const targets[] = {TestNetwork::kVoid, TestNetwork::kVoidV6};
  std::vector<std::unique_ptr<Connection>> running;
  for (const char* target : targets) {
    running.push_back(std::make_unique<Connection>(agent_->port()));
    ASSERT_TRUE(running.back()->Send(MtrRequest(std::string("host=") + target + "&count=1")));
  }
  for (std::size_t t = 0; t < running.size(); ++t) {
    SCOPED_TRACE(targets[t]);
    HttpResponse res = running[t]->ReadResponse(Scaled(60s));
    ASSERT_EQ(res.status, 200) << res.body;
    std::vector<Hub> hubs = Hubs(res.body);
    ASSERT_EQ(hubs.size(), 12u);  // two routers, then ten hops without an answer
    EXPECT_NE(hubs[0].host, "???");
    EXPECT_NE(hubs[1].host, "???");
    for (std::size_t i = 2; i < hubs.size(); ++i) {
      EXPECT_EQ(hubs[i].host, "???");
      EXPECT_EQ(hubs[i].loss, 100);
    }
  }
}

TEST_F(MtrTest, BadInputIs400) {
  const struct {
    const char* query;
    const char* message;
  } cases[] = {
      {"count=1", "host is empty"},
      {"host=&count=1", "host is empty"},
      {"host=203.0.113.2&count=0", "count must be between 1 and 100"},
      {"host=203.0.113.2&count=101", "count must be between 1 and 100"},
      {"host=203.0.113.2&count=abc", "count must be between 1 and 100"},
      {"host=203.0.113.2&proto=tcp", "proto must be udp or icmp"},
      {"host=203.0.113.2&ipv4=1&ipv6=1", "ipv4 and ipv6 cannot both be asked for"},
      {"host=203.0.113.2&ipv6=1", "lookup 203.0.113.2: no IPv6 address"},
      {"host=224.0.0.1", "224.0.0.1 is not a unicast address"},
      {"host=nosuch.test", "lookup nosuch.test: temporary failure in name resolution"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResponse res = Mtr(c.query);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body,
              R"({"data":"MTR参数错误: )" + std::string(c.message) + R"(","success":false})");
  }
  EXPECT_EQ(DatagramSockets(agent_->pid()), 0u);  // none of them opened a socket

  HttpResponse wrong_key = Get(agent_->port(), "/mtr?host=203.0.113.2", {{"Key", "wrong"}});
  EXPECT_EQ(wrong_key.status, 500);
  EXPECT_EQ(wrong_key.body, R"({"data":"Api key Incorrect","success":false})");
}

TEST_F(MtrTest, TheFifthConcurrentTestIsBusy) {
  std::vector<std::unique_ptr<Connection>> running;
  for (int i = 0; i < 4; ++i) {
    running.push_back(std::make_unique<Connection>(agent_->port()));
    ASSERT_TRUE(running.back()->Send(MtrRequest("host=203.0.113.2&count=3")));
  }
  const pid_t pid = agent_->pid();
  ASSERT_TRUE(WaitFor([pid] { return DatagramSockets(pid) == 4; }));

  HttpResponse busy = Mtr("host=203.0.113.2&count=1");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, R"({"data":"MTR测试繁忙: 4 tests are running already","success":false})");

  for (auto& conn : running) {
    HttpResponse done = conn->ReadResponse(Scaled(30s));
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(Hubs(done.body).size(), 3u);
  }
  // The places are free again.
  EXPECT_EQ(Mtr("host=203.0.113.2&count=1").status, 200);
}

TEST_F(MtrTest, AClientThatLeavesCancelsItsTest) {
  const pid_t pid = agent_->pid();
  // Idle, the agent holds its listening socket only; the start-up check's connection may take a
  // moment to close.
  const std::size_t idle = 1;
  ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) == idle; })) << OpenSockets(pid);
  enum class Leave { kClose, kReset, kPipelineThenClose };
  for (Leave leave : {Leave::kClose, Leave::kReset, Leave::kPipelineThenClose}) {
    SCOPED_TRACE(static_cast<int>(leave));
    Connection conn(agent_->port());
    ASSERT_TRUE(conn.Send(MtrRequest("host=203.0.113.2&count=60")));
    ASSERT_TRUE(WaitFor([pid] { return DatagramSockets(pid) == 1; }));
    EXPECT_EQ(OpenSockets(pid), idle + 2);  // the connection and the probe socket
    if (leave == Leave::kPipelineThenClose) {
      // More than the agent keeps of a pipeline (64 KiB) while a test runs.
      ASSERT_TRUE(conn.Send(std::string(100 * 1024, 'x')));
    }
    if (leave == Leave::kReset) {
      conn.Reset();
    } else {
      conn.Close();
    }
    EXPECT_TRUE(WaitFor([&] { return OpenSockets(pid) == idle && DatagramSockets(pid) == 0; }))
        << OpenSockets(pid) << " sockets open, " << idle << " when idle";
  }
  // A cancelled test gives its place back.
  EXPECT_EQ(Mtr("host=203.0.113.2&count=1").status, 200);
  EXPECT_EQ(agent_->Stderr(), "");
}

TEST_F(MtrTest, PipelinedRequestsAreAnsweredInTurn) {
  // The second request arrives while the first test runs; it is kept, not taken for a leave.
  Connection conn(agent_->port());
  ASSERT_TRUE(
      conn.Send(MtrRequest("host=203.0.113.2&count=2") + MtrRequest("host=2001:db8:3::2&count=1")));
  HttpResponse first = conn.ReadResponse(Scaled(30s));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find(R"("dst":"203.0.113.2")"), std::string::npos);
  HttpResponse second = conn.ReadResponse(Scaled(30s));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_NE(second.body.find(R"("dst":"2001:db8:3::2")"), std::string::npos);
}

TEST_F(MtrTest, AStopDuringATestEndsTheProcessInTime) {
  // The answers in progress get 200 ms at a stop (2 s unless shortened); a test is cut then.
  auto waits = ShortRounds();
  waits["ORBISK_STOP_GRACE_MS"] = "200";
  StartAgent(waits);
  Connection conn(agent_->port());
  ASSERT_TRUE(conn.Send(MtrRequest("host=203.0.113.2&count=60")));
  const pid_t pid = agent_->pid();
  ASSERT_TRUE(WaitFor([pid] { return DatagramSockets(pid) == 1; }));
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitExit(Scaled(10s)), 0);
  EXPECT_EQ(agent_->Stderr(), "");
}

TEST_F(MtrTest, WithoutAnyCapabilityUdpWorksAndIcmpNeedsAPingGroup) {
  // The packaged unit drops every capability: the default method must not need one.
  std::vector<std::string> launcher = network_->AgentLauncher();
  for (const char* arg : {"setpriv", "--inh-caps=-all", "--bounding-set=-all"}) {
    launcher.push_back(arg);
  }
  auto bare =
      Agent::StartOnFreePort({"-c", files_.path("orbisk.yaml")}, {}, Launch::Through(launcher));
  auto mtr = [&bare](const std::string& query) {
    return Get(bare->port(), "/mtr?" + query, {{"Key", kKey}}, Scaled(60s));
  };
  HttpResponse udp = mtr(std::string("host=") + TestNetwork::kTarget + "&count=1");
  ASSERT_EQ(udp.status, 200) << udp.body;
  EXPECT_EQ(Hosts(Hubs(udp.body)),
            (std::vector<std::string>{TestNetwork::kRouter1, TestNetwork::kRouter2,
                                      TestNetwork::kTarget}));
  HttpResponse icmp = mtr(std::string("host=") + TestNetwork::kTarget + "&count=1&proto=icmp");
  EXPECT_EQ(icmp.status, 500);
  EXPECT_EQ(icmp.body,
            R"({"data":"MTR测试失败: socket: operation not permitted","success":false})");
  ASSERT_EQ(network_->AllowPingSockets(), "");
  EXPECT_EQ(mtr(std::string("host=") + TestNetwork::kTargetV6 + "&count=1&proto=icmp").status, 200);
}

// A name server that never answers: the lookup is cut at its bound.
class MtrSlowLookupTest : public MtrTest {
 protected:
  void SetUp() override {
    TestNetwork::Options options;
    options.nameserver = "198.18.0.53";                   // in the void prefix: queries vanish
    Start(options, {{"ORBISK_LOOKUP_BOUND_MS", "500"}});  // 3 s unless shortened
  }
};

TEST_F(MtrSlowLookupTest, ANameThatTakesTooLongIs504) {
  const auto start = std::chrono::steady_clock::now();
  HttpResponse res = Mtr("host=slow.test&count=1");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(res.status, 504);
  EXPECT_EQ(res.body,
            R"({"data":"MTR测试失败: lookup slow.test: no answer within 500 ms","success":false})");
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 500ms + Scaled(2s));  // the agent's own bound, then the answer
}

TEST(MtrSwitch, OffOrAbsentKeepsThePlaceholders) {
  testing::TempTree files;
  auto plain = Agent::StartOnFreePort();
  auto off = Agent::StartOnFreePort({"-c", files.Write("off.yaml", "network_tests: false\n")});
  auto on = Agent::StartOnFreePort({"-c", files.Write("on.yaml", "network_tests: true\n")});
  for (const char* target :
       {"/mtr", "/mtr?count=abc&host=%3Ca%3E", "/iperf3?port=80", "/iperf3ws"}) {
    SCOPED_TRACE(target);
    HttpResponse expected = Get(plain->port(), target);
    EXPECT_EQ(expected.status, 200);
    HttpResponse with_off = Get(off->port(), target);
    EXPECT_EQ(with_off.status, expected.status);
    EXPECT_EQ(with_off.body, expected.body);
    // With the switch on, every one of them is a real test, which wants a host.
    HttpResponse with_on = Get(on->port(), target);
    EXPECT_EQ(with_on.status, 400);
    EXPECT_NE(with_on.body, expected.body);
  }
  EXPECT_EQ(Get(off->port(), "/mtr").body, kMtrPlaceholder);
  // The key check printed its line for every request, as without the file.
  EXPECT_TRUE(off->WaitForStdoutCount("请求密钥: [], 查询密钥: [], 配置密钥: []\n", 5));
  EXPECT_TRUE(plain->WaitForStdoutCount("请求密钥: [], 查询密钥: [], 配置密钥: []\n", 4));
}

}  // namespace
}  // namespace orbisk::e2e
