// The agent pushing its metric families to central stores with remote write: real receivers
// (Prometheus, VictoriaMetrics) on loopback, stopped and started again, and receivers of the
// test's own that refuse, stall or read the credentials. What the push client and the queue do
// on their own is tested in tests/remote_write_io; these tests check that the agent takes the
// samplings, labels them, reports the push and stops it as its settings say.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/harness.hpp"
#include "remote_write_io/fake_receiver.hpp"
#include "remote_write_io/receivers.hpp"
#include "support/temp_tree.hpp"
#include "support/test_pki.hpp"

namespace orbisk::e2e {
namespace {

using testing::FakeReceiver;
using testing::PercentEncode;
using testing::PrometheusReceiver;
using testing::TempTree;
using testing::TestPki;

constexpr char kVictoriaMetrics[] = "/usr/bin/victoria-metrics";
constexpr char kNoContent[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

std::unique_ptr<Agent> StartPushing(const TempTree& tree, const std::string& name,
                                    const std::string& config,
                                    const std::map<std::string, std::string>& env = {},
                                    const Launch& launch = {}) {
  return Agent::StartOnFreePort({"-c", tree.Write(name + ".yaml", config)}, env, launch);
}

// The time between samplings of the agents that shorten it (ORBISK_REMOTE_WRITE_INTERVAL_MS in
// place of interval_seconds): a quarter of a second, longer for a sanitizer build whose samplings
// and timers lag more, never longer than the configured second.
const std::chrono::milliseconds kInterval = Scaled(250ms, 1s);

// The test agent's settings for a push at kInterval, with `more` of them.
std::map<std::string, std::string> FastPush(std::map<std::string, std::string> more = {}) {
  more["ORBISK_REMOTE_WRITE_INTERVAL_MS"] = std::to_string(kInterval.count());
  return more;
}

// The remote_write map for `url`, one sampling a second, with `more` keys (each line indented).
std::string PushConfig(const std::string& url, const std::string& more = "") {
  return "metrics: true\nremote_write:\n  url: " + url + "\n  interval_seconds: 1\n" + more;
}

std::string LoopbackUrl(int port, const std::string& path = "/api/v1/write") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A value of the agent's own /metrics: the series line that starts with `series` and a blank.
double MetricOf(const Agent& agent, const std::string& series) {
  const std::string body = Get(agent.port(), "/metrics").body;
  const std::string start = series + " ";
  std::size_t at = body.starts_with(start) ? 0 : body.find("\n" + start);
  if (at == std::string::npos) return NAN;
  if (at != 0) ++at;
  return std::strtod(body.c_str() + at + start.size(), nullptr);
}

double Sent(const Agent& a) {
  return MetricOf(a, "orbisk_remote_write_samples_total{outcome=\"sent\"}");
}
double DroppedFull(const Agent& a) {
  return MetricOf(a, "orbisk_remote_write_samples_total{outcome=\"dropped_full\"}");
}
double DroppedRefused(const Agent& a) {
  return MetricOf(a, "orbisk_remote_write_samples_total{outcome=\"dropped_refused\"}");
}
double Pending(const Agent& a) { return MetricOf(a, "orbisk_remote_write_pending_samples"); }

double SecondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// MemTotal as the kernel gives it, in bytes.
double MemTotalBytes() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  double kib = 0;
  while (in >> name >> kib) {
    if (name == "MemTotal:") return kib * 1024;
    in.ignore(256, '\n');
  }
  return NAN;
}

// A store's Prometheus-compatible query API on a loopback port.
class QueryApi {
 public:
  /// `flush_path`, when given, is asked before each query: a store that makes what it took
  /// searchable only after a while (VictoriaMetrics, about ten seconds) does it at once.
  explicit QueryApi(int port, std::string flush_path = "")
      : port_(port), flush_path_(std::move(flush_path)) {}

  std::string Answer(const std::string& query) const {
    if (!flush_path_.empty()) Get(port_, flush_path_);
    return Get(port_, "/api/v1/query?query=" + PercentEncode(query)).body;
  }
  /// The values of an instant query, in the order of the answer.
  std::vector<double> Values(const std::string& query) const {
    const std::string body = Answer(query);
    static const std::regex kValue("\"value\":\\[[0-9.e+]+,\"([^\"]*)\"\\]");
    std::vector<double> values;
    for (std::sregex_iterator it(body.begin(), body.end(), kValue), end; it != end; ++it) {
      values.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
    }
    return values;
  }
  /// The stored samples' timestamps of the one series `selector` names, over the last 10 min.
  std::vector<double> Timestamps(const std::string& selector) const {
    const std::string body = Answer(selector + "[10m]");
    static const std::regex kSample("\\[([0-9.]+),\"[^\"]*\"\\]");
    std::vector<double> times;
    for (std::sregex_iterator it(body.begin(), body.end(), kSample), end; it != end; ++it) {
      times.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
    }
    return times;
  }

 private:
  int port_;
  std::string flush_path_;
};

// One sampling an interval, each stamped with its own time: in order, an interval apart, none
// missing.
void ExpectOneSamplingAnInterval(const std::vector<double>& times,
                                 std::chrono::milliseconds interval = kInterval) {
  ASSERT_GE(times.size(), 2u);
  const double seconds = std::chrono::duration<double>(interval).count();
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double gap = times[i] - times[i - 1];
    EXPECT_GT(gap, 0.5 * seconds) << "sample " << i;
    EXPECT_LT(gap, 1.5 * seconds) << "sample " << i;
  }
}

double SecondsOf(std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); }

// The families /metrics shows reach the store with the labels that say who pushed them.
void ExpectOurFamilies(const QueryApi& store, const std::string& labels) {
  EXPECT_FALSE(store.Values("node_cpu_seconds_total{" + labels + "}").empty());
  EXPECT_EQ(store.Values("node_memory_MemTotal_bytes{" + labels + "}"),
            std::vector<double>{MemTotalBytes()});
  const std::vector<double> age =
      store.Values("time() - timestamp(node_memory_MemTotal_bytes{" + labels + "})");
  ASSERT_EQ(age.size(), 1u);
  EXPECT_LT(age[0], 5);
  EXPECT_FALSE(store.Values("orbisk_remote_write_samples_total{" + labels + "}").empty());
}

TEST(RemoteWrite, PrometheusGetsEverySamplingThroughAnOutageAndAtTheStop) {
  TempTree tree;
  PrometheusReceiver prometheus(tree);
  prometheus.WaitReady();
  const QueryApi store(prometheus.port());
  // One sampling each kInterval; the tries after a failure come at most 250 ms apart (ten
  // intervals unless shortened): the receiver is seen back within a moment. The stop's last
  // sampling still goes in the last try.
  auto agent = StartPushing(
      tree, "orbisk",
      PushConfig(prometheus.WriteUrl(), "  labels:\n    instance: box-1\n    site: lab\n"),
      FastPush({{"ORBISK_REMOTE_WRITE_MAX_BACKOFF_MS", "250"}}),
      Launch::Binary(TimeoutsAgentBinary()));
  ASSERT_TRUE(agent->WaitForStdout("Remote write: " + prometheus.WriteUrl() + " every 1 s\n"));
  const std::string ours = "job=\"orbisk\",instance=\"box-1\",site=\"lab\"";
  ASSERT_TRUE(
      WaitFor([&] { return !store.Values("node_memory_MemTotal_bytes{" + ours + "}").empty(); },
              Scaled(15s)))
      << agent->Stderr();
  ExpectOurFamilies(store, ours);
  EXPECT_GT(Sent(*agent), 0);

  // Three intervals without the receiver: every sampling is kept and arrives after it.
  prometheus.Stop();
  std::this_thread::sleep_for(kInterval * 7 / 2);
  EXPECT_EQ(Count(agent->Stderr(), "cannot deliver"), 1u) << agent->Stderr();
  EXPECT_GE(Pending(*agent), 3);
  prometheus.Start();
  prometheus.WaitReady();
  ASSERT_TRUE(agent->WaitForStderr("delivering again", Scaled(20s))) << agent->Stderr();
  ASSERT_TRUE(WaitFor([&] { return Pending(*agent) == 0; }, Scaled(10s)));
  EXPECT_EQ(DroppedFull(*agent), 0);
  EXPECT_EQ(DroppedRefused(*agent), 0);
  EXPECT_EQ(Count(agent->Stderr(), "samples dropped: 0 with the buffer full, 0 refused"), 1u)
      << agent->Stderr();
  ExpectOneSamplingAnInterval(store.Timestamps("node_memory_MemTotal_bytes{" + ours + "}"));

  // Away again; back just before the stop: what waits goes in the last try.
  prometheus.Stop();
  ASSERT_TRUE(WaitFor([&] { return Count(agent->Stderr(), "cannot deliver") == 2; }, Scaled(10s)))
      << agent->Stderr();
  std::this_thread::sleep_for(kInterval * 3 / 2);
  prometheus.Start();
  prometheus.WaitReady();
  const double stopped_at = SecondsNow();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(Scaled(10s)), 0);
  const std::vector<double> times = store.Timestamps("node_memory_MemTotal_bytes{" + ours + "}");
  // The last sampling is taken at the stop, less than an interval after the one before it.
  ASSERT_GE(times.size(), 3u);
  EXPECT_GE(times.back(), stopped_at - 0.05);
  EXPECT_GT(times.back(), times[times.size() - 2]);
  ExpectOneSamplingAnInterval({times.begin(), times.end() - 1});
}

TEST(RemoteWrite, VictoriaMetricsGetsTheNewestWhenTheOutageOutlastsTheBuffer) {
  ASSERT_EQ(::access(kVictoriaMetrics, X_OK), 0)
      << "scripts/install-deps installs victoria-metrics";
  TempTree tree;
  const int port = FreePort();
  // Three samplings of history at least (the whole seconds of three intervals), and a receiver
  // not there yet. The tries come at most 250 ms apart (ten intervals unless shortened), so the
  // first after the store starts comes soon.
  const auto buffer = std::chrono::ceil<std::chrono::seconds>(kInterval * 3);
  auto agent = StartPushing(
      tree, "orbisk",
      PushConfig(LoopbackUrl(port), "  buffer_seconds: " + std::to_string(buffer.count()) + "\n"),
      FastPush({{"ORBISK_REMOTE_WRITE_MAX_BACKOFF_MS", "250"}}),
      Launch::Binary(TimeoutsAgentBinary()));
  ASSERT_TRUE(WaitFor([&] { return DroppedFull(*agent) > 0; }, Scaled(10s))) << agent->Stderr();
  const double started_at = SecondsNow();
  // Searches see samples at once (not 30 s late), from storage just written.
  auto store_process = Agent::Start(
      {"-httpListenAddr=127.0.0.1:" + std::to_string(port), "-storageDataPath=" + tree.path("vm"),
       "-search.latencyOffset=0s", "-search.disableCache", "-loggerLevel=ERROR"},
      port, {}, Launch::Binary(kVictoriaMetrics));
  ASSERT_TRUE(agent->WaitForStderr("delivering again", Scaled(20s))) << agent->Stderr();
  const QueryApi store(port, "/internal/force_flush");
  const std::string ours = "job=\"orbisk\"";
  std::vector<double> times;
  ASSERT_TRUE(WaitFor(
      [&] {
        times = store.Timestamps("node_memory_MemTotal_bytes{" + ours + "}");
        return !times.empty() && times.back() > started_at;
      },
      Scaled(15s)))
      << store.Answer("node_memory_MemTotal_bytes");
  ExpectOurFamilies(store, ours);
  EXPECT_EQ(DroppedRefused(*agent), 0);
  // The oldest samplings went; the newest of the buffer's time before the receiver came arrived.
  ExpectOneSamplingAnInterval(times);
  EXPECT_GT(times.front(), started_at - SecondsOf(buffer) - 1.5 * SecondsOf(kInterval));
  EXPECT_EQ(Count(agent->Stderr(), "samples dropped: 0 with the buffer full"), 0u)
      << agent->Stderr();
}

TEST(RemoteWrite, ARefusingReceiverIsToldOnceAndNotAskedAgain) {
  TempTree tree;
  FakeReceiver receiver(
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 9\r\nConnection: close\r\n\r\nbad data\n");
  auto agent = StartPushing(tree, "orbisk", PushConfig(LoopbackUrl(receiver.port())), FastPush(),
                            Launch::Binary(TimeoutsAgentBinary()));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return receiver.requests().size() >= 3; }, Scaled(10s)));
  const double intervals =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start) / kInterval;
  // One request per sampling, none tried again.
  EXPECT_LE(receiver.requests().size(), intervals + 2);
  EXPECT_EQ(Count(agent->Stderr(), "refused (400 \"bad data\")"), 1u) << agent->Stderr();
  EXPECT_EQ(Count(agent->Stderr(), "remote write"), 1u) << agent->Stderr();
  EXPECT_GT(DroppedRefused(*agent), 0);
  EXPECT_EQ(Sent(*agent), 0);
  EXPECT_EQ(DroppedFull(*agent), 0);
  const FakeReceiver::Request first = receiver.requests().front();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/api/v1/write");
  EXPECT_EQ(first.headers.count("authorization"), 0u);
}

TEST(RemoteWrite, AStallingReceiverIsCutByTheTimeOutWhileStatAnswers) {
  TempTree tree;
  FakeReceiver receiver("");  // accepts and never answers
  // The status window shortened to 100 ms, the tries after a failure at most 200 ms apart, the
  // stop's last try 500 ms.
  const auto window = 100ms;
  auto agent = StartPushing(tree, "orbisk",
                            PushConfig(LoopbackUrl(receiver.port()), "  timeout_seconds: 1\n"),
                            {{"ORBISK_REMOTE_WRITE_FINAL_TRY_MS", "500"},
                             {"ORBISK_REMOTE_WRITE_MAX_BACKOFF_MS", "200"},
                             {"ORBISK_STATUS_WINDOW_MS", std::to_string(window.count())}},
                            Launch::Binary(TimeoutsAgentBinary()));
  ASSERT_TRUE(agent->WaitForStderr("cannot deliver (no answer within 1 s)", Scaled(10s)))
      << agent->Stderr();
  // The push waits on its own thread: a status request takes its window, as ever.
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(agent->port(), "/stat").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, window + Scaled(1s));
  }
  ASSERT_TRUE(WaitFor([&] { return receiver.requests().size() >= 2; }, Scaled(10s)));
  EXPECT_EQ(Count(agent->Stderr(), "remote write"), 1u) << agent->Stderr();
  EXPECT_EQ(Sent(*agent), 0);

  // The stop's last try meets the same receiver: it ends at its bound, with status 0.
  const auto stop = std::chrono::steady_clock::now();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(Scaled(10s)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stop, Scaled(4s));
}

TEST(RemoteWrite, TheCredentialsReachTheReceiverAndNeverTheConsole) {
  TempTree tree;
  const std::string token = "tok-8c1f2e9a77d0";
  const std::string password = "pw-51b3aa09e6c4";
  const std::string token_file = tree.Write("token", token + "\n");
  const std::string password_file = tree.Write("password", password + "\n");
  const struct {
    std::string name, keys, shown, header;
  } cases[] = {
      {"bearer", "  bearer_token_file: " + token_file + "\n", ", bearer token ******",
       "Bearer " + token},
      // fleet:pw-51b3aa09e6c4 in base64.
      {"basic", "  basic_auth:\n    username: fleet\n    password_file: " + password_file + "\n",
       ", basic auth fleet:******", "Basic ZmxlZXQ6cHctNTFiM2FhMDllNmM0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReceiver receiver(kNoContent);
    const std::string url = LoopbackUrl(receiver.port());
    auto agent = StartPushing(tree, c.name, PushConfig(url, c.keys));
    ASSERT_TRUE(WaitFor([&] { return Sent(*agent) > 0; }, Scaled(10s))) << agent->Stderr();
    const FakeReceiver::Request first = receiver.requests().front();
    EXPECT_EQ(first.headers.at("authorization"), c.header);
    EXPECT_EQ(first.headers.at("content-encoding"), "snappy");
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->WaitExit(Scaled(10s)), 0);
    EXPECT_NE(agent->Stdout().find("Remote write: " + url + " every 1 s" + c.shown + "\n"),
              std::string::npos)
        << agent->Stdout();
    for (const std::string& secret : {token, password, c.header.substr(6)}) {
      EXPECT_EQ(agent->Stdout().find(secret), std::string::npos);
      EXPECT_EQ(agent->Stderr().find(secret), std::string::npos);
    }
  }
}

// A Prometheus behind TLS whose certificate names localhost only and that asks for a client
// certificate of the test CA; three agents: one that trusts the CA, one that trusts another, one
// that names the receiver by an address the certificate does not hold. They sample every
// kInterval and try again at most kBackoff after a failure.
TEST(RemoteWrite, TlsToTheReceiverIsVerifiedAndAFailureToldOnce) {
  TempTree tree;
  TestPki pki(tree.Mkdir("pki"));
  const TestPki::Pair named = pki.IssueServerNamed("named", "7A02", "DNS:localhost");
  const std::string web = tree.Write(
      "web.yml", "tls_server_config:\n  cert_file: " + named.cert + "\n  key_file: " + named.key +
                     "\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " +
                     pki.ca.cert + "\n");
  PrometheusReceiver prometheus(tree, web);
  const std::string port = std::to_string(prometheus.port());
  const std::string client =
      "  tls_client_cert: " + pki.client.cert + "\n  tls_client_key: " + pki.client.key + "\n";
  const auto backoff = 250ms;
  const auto env =
      FastPush({{"ORBISK_REMOTE_WRITE_MAX_BACKOFF_MS", std::to_string(backoff.count())}});
  const Launch launch = Launch::Binary(TimeoutsAgentBinary());
  auto trusted = StartPushing(tree, "trusted",
                              PushConfig("https://localhost:" + port + "/api/v1/write",
                                         "  tls_ca_file: " + pki.ca.cert + "\n" + client),
                              env, launch);
  auto other_ca = StartPushing(tree, "other-ca",
                               PushConfig("https://localhost:" + port + "/api/v1/write",
                                          "  tls_ca_file: " + pki.other_ca.cert + "\n" + client),
                               env, launch);
  auto other_name = StartPushing(tree, "other-name",
                                 PushConfig("https://127.0.0.1:" + port + "/api/v1/write",
                                            "  tls_ca_file: " + pki.ca.cert + "\n" + client),
                                 env, launch);
  ASSERT_TRUE(WaitFor([&] { return Sent(*trusted) > 0 && Pending(*trusted) == 0; }, Scaled(20s)))
      << trusted->Stderr() << prometheus.Stderr();
  ASSERT_TRUE(other_ca->WaitForStderr("unable to get local issuer certificate", Scaled(10s)))
      << other_ca->Stderr();
  ASSERT_TRUE(other_name->WaitForStderr("IP address mismatch", Scaled(10s)))
      << other_name->Stderr();
  // A few tries later (each at most a back-off after the one before), still the one line each,
  // and nothing delivered.
  std::this_thread::sleep_for(backoff * 4);
  for (const Agent* refused : {other_ca.get(), other_name.get()}) {
    EXPECT_EQ(Count(refused->Stderr(), "remote write"), 1u) << refused->Stderr();
    EXPECT_EQ(Sent(*refused), 0);
    EXPECT_GT(Pending(*refused), 0);
  }
}

TEST(RemoteWrite, BadSettingsStopTheStartWithStatusTwo) {
  TempTree tree;
  const std::string token = tree.Write("token", "tok-3e5a\n");
  const std::string empty = tree.Write("empty", "\n");
  const std::string missing = tree.path("missing");
  const struct {
    std::string keys, message;
  } cases[] = {
      {"remote_write:\n  url: 127.0.0.1:9090/api/v1/write\n",
       "line 2: remote_write: url is not a write endpoint: no scheme: give http:// or https://"},
      {"remote_write:\n  url: http://127.0.0.1/w\n  interval_seconds: 0\n",
       "line 3: remote_write: interval_seconds must be from 1 to 3600, not `0`"},
      {"remote_write:\n  url: http://127.0.0.1/w\n  intervall: 5\n",
       "line 3: remote_write: unknown key \"intervall\""},
      {"remote_write:\n  url: http://127.0.0.1/w\n  bearer_token_file: " + token +
           "\n  basic_auth: {username: u, password_file: " + token + "}\n",
       "line 4: remote_write: give bearer_token_file or basic_auth, not both"},
      {"remote_write:\n  url: http://127.0.0.1/w\n  bearer_token_file: " + missing + "\n",
       "remote_write: bearer_token_file: open " + missing + ": no such file or directory\n"},
      {"remote_write:\n  url: http://127.0.0.1/w\n  bearer_token_file: " + empty + "\n",
       "remote_write: bearer_token_file: " + empty + ": the file is empty\n"},
      {"remote_write:\n  url: https://127.0.0.1/w\n  tls_ca_file: " + missing + "\n",
       "remote_write: tls_ca_file: " + missing + ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const RunResult run =
        e2e::Run({"-c", tree.Write("orbisk.yaml", c.keys), "-port", std::to_string(FreePort())});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace orbisk::e2e
