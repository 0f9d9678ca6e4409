// The access key never reaches the console in clear: not from the command line or the
// configuration file, not from any route, header, query form or failure path, not in a
// recovery record; neither whole, nor percent-encoded, nor in part.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "e2e/support/quiet_etc.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

constexpr const char* kKey = "K3y-Sentinel-9f2";
// Every byte escaped, as a client may send it in the query.
constexpr const char* kKeyEscaped = "%4B%33%79%2D%53%65%6E%74%69%6E%65%6C%2D%39%66%32";
// "u:K3y-Sentinel-9f2" in base64, as Basic authorization carries it.
constexpr const char* kBasic = "dTpLM3ktU2VudGluZWwtOWYy";
constexpr const char* kMtrBody =
    R"({"data":{"count":5,"host":"","message":"MTR功能暂时禁用，等待依赖问题解决"},"success":true})";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// No form of the key in `text`: whole, its distinctive middle alone, escaped, or in base64.
void ExpectNoKey(const std::string& text, const char* where) {
  const std::string lower = Lower(text);
  for (const char* needle : {"k3y-sentinel-9f2", "entinel", "k3y-sen", "%53%65%6e%74%69%6e%65%6c",
                             "dtplm3kt", "u2vudgluzwwt"}) {
    const std::size_t at = lower.find(needle);
    EXPECT_EQ(at, std::string::npos)
        << needle << " in " << where << ": ..."
        << text.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 80), 200);
  }
}

// Stops the agent first: by then every console line it made has been written.
void ExpectConsoleClean(Agent& agent) {
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.WaitExit(Scaled(5s)), std::optional<int>(0));
  ExpectNoKey(agent.Stdout(), "standard output");
  ExpectNoKey(agent.Stderr(), "standard error");
}

// Sends the key through every route and every way of presenting it, on the paths that pass,
// fail and break, and checks each answer; the console is checked by the caller.
void PresentTheKeyEverywhere(const Agent& agent) {
  const int port = agent.port();
  const std::string key = kKey;
  const struct {
    const char* name;
    const char* method;
    std::string target;
    Headers headers;
    int status;
  } requests[] = {
      {"/stat, Key header", "GET", "/stat", {{"Key", key}}, 200},
      {"/walled, query", "GET", "/walled?key=" + key, {}, 200},
      {"/mtr, KEY header", "GET", "/mtr", {{"KEY", key}}, 200},
      {"/iperf3, k%65y in the query", "GET", "/iperf3?k%65y=" + key, {}, 200},
      {"/iperf3ws, escaped query", "GET", std::string("/iperf3ws?key=") + kKeyEscaped, {}, 200},
      {"/mtr, kEy header and bearer",
       "GET",
       "/mtr",
       {{"kEy", key}, {"Authorization", "Bearer " + key}},
       200},
      {"/mtr, basic authorization only",
       "GET",
       "/mtr",
       {{"Authorization", std::string("Basic ") + kBasic}},
       500},
      {"wrong key with the key inside", "GET", "/mtr?key=x" + key, {{"Key", key + "x"}}, 500},
      {"/stat, wrong key", "GET", "/stat?key=" + key.substr(0, 8), {}, 500},
      {"404 path", "GET", "/" + key + "?key=" + key, {{"Key", key}}, 404},
      {"301 redirect", "GET", "/mtr/?key=" + key, {{"Key", key}}, 301},
      {"HEAD", "HEAD", "/mtr?key=" + key, {{"Key", key}}, 404},
      {"POST", "POST", "/mtr?key=" + key, {{"Key", key}}, 404},
      {"huge query", "GET", "/mtr?host=" + std::string(900 * 1000, 'h') + "&key=" + key, {}, 200},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    HttpResponse res = Request(port, r.method, r.target, r.headers, Scaled(10s));
    EXPECT_EQ(res.status, r.status);
  }

  // Refused before any handler runs: a head over the limit (431) and a target that does not
  // decode (400).
  {
    Connection conn(port);
    ASSERT_TRUE(conn.Send("GET /mtr?key=" + key + " HTTP/1.1\r\nKey: " + key +
                          "\r\nX-Fill: " + std::string((1u << 20) + 8192, 'f') + "\r\n\r\n"));
    EXPECT_EQ(conn.ReadResponse(Scaled(10s)).status, 431);
  }
  {
    Connection conn(port);
    ASSERT_TRUE(conn.Send("GET /%zz?key=" + key + " HTTP/1.1\r\nKey: " + key + "\r\n\r\n"));
    EXPECT_EQ(conn.ReadResponse(Scaled(5s)).status, 400);
  }

  // Clients that reset the connection while their status answer is in the making: the write
  // fails, and the broken-connection record dumps the request with the key in every place.
  const std::string targets[] = {
      "/stat?key=" + key + "&k%65y=" + key + "&key=" + kKeyEscaped + "&count=1",
      "/walled?host=" + std::string(900 * 1000, 'h') + "&key=" + key,
  };
  const std::size_t checks = Count(agent.Stdout(), "配置密钥: [");
  std::vector<std::unique_ptr<Connection>> leaving;
  for (const std::string& target : targets) {
    leaving.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(leaving.back()->Send("GET " + target + " HTTP/1.1\r\nHost: x\r\nKey: " + key +
                                     "\r\nkey: " + key + "\r\nAuthorization: Bearer " + key +
                                     "\r\nauthorization: Basic " + kBasic + "\r\n\r\n"));
  }
  // Both requests have been read and their answers are in the making.
  ASSERT_TRUE(agent.WaitForKeyChecks(checks + 2)) << agent.Stdout();
  for (auto& conn : leaving) conn->Reset();
  // Waits for the ends of both records: the long one may still be on its way to the file.
  // Header names are written in their canonical form, whatever case the client sent.
  EXPECT_TRUE(agent.WaitForStderr(
      "GET /stat?key=******&k%65y=******&key=******&count=1 HTTP/1.1\r\nHost: x\r\nKey: "
      "******\r\nKey: ******\r\nAuthorization: *\r\nAuthorization: *\x1b[0m\n",
      Scaled(5s)))
      << agent.Stderr().substr(0, 2000);
  EXPECT_TRUE(agent.WaitForStderr(
      "hhhh&key=****** HTTP/1.1\r\nHost: x\r\nKey: ******\r\nKey: ******\r\nAuthorization: "
      "*\r\nAuthorization: *\x1b[0m\n",
      Scaled(5s)))
      << agent.Stderr().substr(0, 2000);

  // And the agent goes on.
  EXPECT_EQ(Get(port, "/mtr", {{"Key", key}}).body, kMtrBody);
}

// The agent that takes its status window from the environment: the answers' figures are not read
// here, only where the key goes.
std::unique_ptr<Agent> StartWithShortWindow(const std::vector<std::string>& args,
                                            std::map<std::string, std::string> env) {
  env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;
  return Agent::StartOnFreePort(args, env, Launch::Binary(TimeoutsAgentBinary()));
}

TEST(Secrets, KeyFromTheCommandLine) {
  QuietEtc etc;
  auto agent = StartWithShortWindow({"-key", kKey}, etc.Env());
  ASSERT_TRUE(agent->WaitForStdout("Api key: ******\n"));
  EXPECT_EQ(agent->Stdout(), "Api port: " + std::to_string(agent->port()) + "\nApi key: ******\n");
  PresentTheKeyEverywhere(*agent);
  ExpectConsoleClean(*agent);
}

TEST(Secrets, KeyFromTheConfigurationFile) {
  QuietEtc etc;
  testing::TempTree dir;
  const std::string config = dir.Write("orbisk.yaml", std::string("key: ") + kKey + "\n");
  auto agent = StartWithShortWindow({"-key", "other", "-c", config}, etc.Env());
  ASSERT_TRUE(agent->WaitForStdout("Api key: ******\n"));
  EXPECT_EQ(agent->Stdout(), "Api port: " + std::to_string(agent->port()) + "\nApi key: ******\n");
  PresentTheKeyEverywhere(*agent);
  ExpectConsoleClean(*agent);
}

TEST(Secrets, UnencodableDocumentRecord) {
  // Counters that do not move: every busy fraction is 0 / 0, and the answer fails to encode.
  testing::TempTree host;
  host.Write("proc/stat", "cpu  1 0 1 8 0 0 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0 0 0\nbtime 1700000000\n");
  host.Write("proc/net/dev", "Inter-|\n face |\n  eth0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
  host.Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 200 kB\nMemAvailable: 500 kB\n");
  host.Write("proc/vmstat", "pgfault 1\n");
  host.Write("proc/1/mountinfo", "22 1 0:21 / /run rw - tmpfs tmpfs rw\n");
  host.Write("etc/alpine-release", "3.19.1\n");
  host.Mkdir("sys");
  auto agent = StartWithShortWindow({"-key", kKey}, {{"HOST_PROC", host.path("proc")},
                                                     {"HOST_SYS", host.path("sys")},
                                                     {"HOST_ETC", host.path("etc")}});
  const std::string key = kKey;
  HttpResponse res =
      Get(agent->port(), "/walled?key=" + key, {{"Key", key}, {"Authorization", "Bearer " + key}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "");
  res = Get(agent->port(), std::string("/stat?k%65y=") + kKeyEscaped, {{"KEY", key}});
  EXPECT_EQ(res.status, 500);
  ASSERT_TRUE(agent->WaitForStderr("panic recovered"));
  ExpectConsoleClean(*agent);
}

TEST(Secrets, StartUpFailuresDoNotShowTheKey) {
  testing::TempTree dir;
  const std::string key = kKey;
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
  } runs[] = {
      {"option error", {"-key", key, "-port", "abc"}, 2},
      {"unknown option", {"-key=" + key, "-bogus"}, 2},
      {"help", {"-key", key, "-h"}, 0},
      {"version", {"-key", key, "-v"}, 0},
      {"unclosed quote", {"-c", dir.Write("quote.yaml", "key: \"" + key + "\n")}, 2},
      {"key as a list", {"-c", dir.Write("list.yaml", "key: [" + key + "]\n")}, 2},
      {"key as a mapping", {"-c", dir.Write("map.yaml", "key:\n  " + key + ": 1\n")}, 2},
      {"key given twice",
       {"-c", dir.Write("twice.yaml", "key: " + key + "\nkey: " + key + "\n")},
       2},
      {"bad port beside the key", {"-c", dir.Write("port.yaml", "key: " + key + "\nport: x\n")}, 2},
      {"port out of range", {"-key", key, "-port", "-1"}, 2},
      {"port out of range beside the key",
       {"-c", dir.Write("far.yaml", "key: " + key + "\nport: 70000\n")},
       2},
      {"listen address beside the key",
       {"-c", dir.Write("listen.yaml", "key: " + key + "\nlisten: [" + key + "]\n")},
       2},
      {"file holding only the key", {"-c", dir.Write("bare.yaml", key + "\n")}, 2},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    RunResult run = orbisk::e2e::Run(r.args);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_FALSE(run.out.empty() && run.err.empty());
    ExpectNoKey(run.out, "standard output");
    ExpectNoKey(run.err, "standard error");
  }
}

}  // namespace
}  // namespace orbisk::e2e
