// The status endpoints against the running agent: fixture roots rewritten during the window,
// the real machine, key checks, and many requests at once.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/harness.hpp"
#include "e2e/support/quiet_etc.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The first line is the sum of the two cores, field by field: user 100 + 200 = 300, idle 800 +
// 3000 = 3800. Keep that true when editing, here and in kStatAfter, since the aggregate figure is
// checked along with the single ones.
constexpr const char* kStatBefore =
    "cpu  300 0 150 3800 4 0 0 0 0 0\n"
    "cpu0 100 0 100 800 0 0 0 0 0 0\n"
    "cpu1 200 0 50 3000 4 0 0 0 0 0\n"
    "intr 1 2 3\n"
    "btime 1700000000\n";
// cpu0: 25 ticks user, 75 idle -> 0.25 busy; cpu1: 50 iowait, 50 idle -> 0.5 busy.
constexpr const char* kStatAfter =
    "cpu  325 0 150 3925 54 0 0 0 0 0\n"
    "cpu0 125 0 100 875 0 0 0 0 0 0\n"
    "cpu1 200 0 50 3050 54 0 0 0 0 0\n"
    "intr 1 2 3\n"
    "btime 1700000000\n";
// The two heading lines that precede the interfaces in net/dev; both versions of the counters are
// written below them.
constexpr const char* kNetHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";
// The first number of a row is bytes received, the ninth bytes sent; these two are what the tests
// follow into the document.
constexpr const char* kNetBefore =
    "    lo:    5000      10    0    0    0     0          0         0     5000      10    0    "
    "0    0     0       0          0\n"
    "  eth0: 1000000     100    0    0    0     0          0         0   200000      50    0    "
    "0    0     0       0          0\n";
// Against kNetBefore, eth0 gains 50000 bytes in and 10000 out, lo 1000 each way.
constexpr const char* kNetAfter =
    "    lo:    6000      12    0    0    0     0          0         0     6000      12    0    "
    "0    0     0       0          0\n"
    "  eth0: 1050000     150    0    0    0     0          0         0   210000      60    0    "
    "0    0     0       0          0\n";

// A host whose counters the test controls: proc, sys and etc roots in a temporary folder.
class FixtureHost {
 public:
  FixtureHost() {
    tree_.Write("proc/stat", kStatBefore);
    tree_.Write("proc/net/dev", std::string(kNetHeader) + kNetBefore);
    tree_.Write(
        "proc/meminfo",
        "MemTotal:           1000 kB\nMemFree:             200 kB\nMemAvailable:        "
        "500 kB\nBuffers:             100 kB\nCached:              300 kB\nSReclaimable:    "
        "    100 kB\n");
    tree_.Write("proc/vmstat", "pgfault 10\n");
    // Both mounts are of types that proc/filesystems marks "nodev", and no ext4 is mounted, so the
    // document's disk list is expected to be empty.
    tree_.Write("proc/1/mountinfo",
                "22 1 0:21 / /run rw,nosuid - tmpfs tmpfs rw\n"
                "23 1 0:5 / /proc rw - proc proc rw\n");
    tree_.Write("proc/filesystems", "nodev\ttmpfs\nnodev\tproc\n\text4\n");
    // With proc/1, made by writing its mountinfo, this is the second folder named by a number,
    // hence "procs":2 in the document. "self" is there to show that other names are not counted.
    tree_.Mkdir("proc/42");
    tree_.Mkdir("proc/self");
    tree_.Mkdir("sys");
    tree_.Write("etc/alpine-release", "3.19.1\n");
    tree_.Write("etc/machine-id", "abcdef0123456789abcdef0123456789\n");
  }

  std::map<std::string, std::string> Env() const {
    return {{"HOST_PROC", tree_.path("proc")},
            {"HOST_SYS", tree_.path("sys")},
            {"HOST_ETC", tree_.path("etc")}};
  }
  const testing::TempTree& tree() const { return tree_; }

 private:
  // Declared before the agent in each test, a FixtureHost is destroyed after it, so the folder
  // outlives the process reading it.
  testing::TempTree tree_;
};

// Waits (bounded) until a file has been opened for reading and closed again.
class ReadWatch {
 public:
  // The watch has to exist before the read it is meant to notice, and the file before the watch.
  // Non-blocking mode is what lets Wait keep to its deadline.
  explicit ReadWatch(const std::string& path) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
  }
  ~ReadWatch() { ::close(fd_); }
  // An event that came between construction and this call is still queued, so it counts. One event
  // is enough; false means the time ran out first.
  bool Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    char buf[4096];
    while (Clock::now() < deadline) {
      // With nothing queued the read fails at once instead of blocking, and the loop tries again a
      // millisecond later.
      if (::read(fd_, buf, sizeof buf) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  int fd_;
};

TEST(StatusEndpoint, CountersRewrittenDuringTheWindowGiveAnExactDocument) {
  FixtureHost host;
  auto agent = Agent::StartOnFreePort({"-key", "k1"}, host.Env());
  ReadWatch first_net_read(host.tree().path("proc/net/dev"));
  HttpResponse res;
  // The request is answered only after the second sample, so it runs on a thread of its own while
  // this one swaps the files.
  std::thread client([&] { res = Get(agent->port(), "/stat", {{"Key", "k1"}}); });
  // The first samples read stat, then net/dev; the second ones come 500 ms after the start.
  ASSERT_TRUE(first_net_read.Wait(Scaled(5s)));
  // Swapped only now: stat is read before net/dev, so once net/dev has been closed both first
  // samples hold the old counters. Both files must be in place before the second samples.
  host.tree().Replace("proc/stat", kStatAfter);
  host.tree().Replace("proc/net/dev", std::string(kNetHeader) + kNetAfter);
  // The thread writes res, which may be read only after the join.
  client.join();

  ASSERT_EQ(res.status, 200) << res.raw;
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  const std::string& body = res.body;
  auto expect_part = [&body](const std::string& part) {
    EXPECT_NE(body.find(part), std::string::npos) << part << "\nnot in\n" << body;
  };
  // The aggregate line gains 25 user, 125 idle and 50 iowait ticks: 75 busy of 200 is 0.375.
  // Searching backwards from position 0 can match only there, so this checks how the body starts.
  EXPECT_EQ(body.rfind("{\"data\":{\"cpu\":{\"multi\":0.375,\"single\":[0.25,0.5]},\"disk\":{", 0),
            0u)
      << body;
  expect_part("\"disks\":[],\"host\":{\"hostname\":\"");
  expect_part(
      "\"bootTime\":1700000000,\"procs\":2,\"os\":\"linux\",\"platform\":\"alpine\","
      "\"platformFamily\":\"alpine\",\"platformVersion\":\"3.19.1\",\"kernelVersion\":\"");
  // The machine-id from the fixture, lower case and split 8-4-4-4-12 as a UUID.
  expect_part(
      "\"virtualizationSystem\":\"\",\"virtualizationRole\":\"\","
      "\"hostid\":\"abcdef01-2345-6789-abcd-ef0123456789\"},");
  // In kB, used is 1000 total - 200 free - 100 buffers - 300 cached - 100 reclaimable = 300, which
  // is 307200 bytes and 30 percent.
  expect_part(
      "\"virtual\":{\"total\":1024000,\"available\":512000,\"used\":307200,"
      "\"usedPercent\":30,\"free\":204800,");
  // The fixture's pgfault of 10, multiplied by 4096.
  expect_part("\"pgfault\":40960,");
  // Deltas are per second: eth0's 50000 bytes in half a second give 100000. The total at the end
  // is eth0's alone, as lo is left out of it.
  expect_part(
      "\"net\":{\"delta\":{\"in\":100000,\"out\":20000},\"devices\":{\"eth0\":{\"delta\":{\"in\":"
      "100000,\"out\":20000},\"total\":{\"in\":1050000,\"out\":210000}},\"lo\":{\"delta\":{\"in\":"
      "2000,\"out\":2000},\"total\":{\"in\":6000,\"out\":6000}}},\"total\":{\"in\":1050000,\"out\":"
      "210000}},\"walled\":false},\"success\":true}");
  EXPECT_TRUE(agent->WaitForStdout("请求头密钥: [******], 查询密钥: [], 配置密钥: [******]\n"));
}

// The agent with a 200 ms status window, for the tests that do not read the window's figures.
std::unique_ptr<Agent> StartWithShortWindow(const std::vector<std::string>& args,
                                            std::map<std::string, std::string> env = {}) {
  // Set last, so it replaces a window the caller may have passed; env is a copy, and the caller's
  // map stays as it was.
  env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;
  return Agent::StartOnFreePort(args, env, Launch::Binary(TimeoutsAgentBinary()));
}

TEST(StatusEndpoint, CountersThatDoNotMoveCannotBeEncoded) {
  // Without progress every busy fraction divides 0 by 0: the answer is the empty 500.
  FixtureHost host;
  auto agent = StartWithShortWindow({}, host.Env());
  HttpResponse res = Get(agent->port(), "/walled");
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  // The record arrives over a pipe, independently of the response, so it is waited for before
  // stderr is examined.
  ASSERT_TRUE(agent->WaitForStderr("panic recovered:\n"));
  std::string err = agent->Stderr();
  EXPECT_EQ(err.rfind("\n\n\x1b[31m", 0), 0u) << err;
  EXPECT_NE(err.find("NaN"), std::string::npos) << err;
  EXPECT_EQ(err.find("[Recovery]"), err.rfind("[Recovery]")) << "one record only:\n" << err;
  // The server goes on.
  EXPECT_EQ(Get(agent->port(), "/mtr").status, 200);
}

TEST(StatusEndpoint, AProbeErrorIsPrefixed) {
  FixtureHost host;
  std::filesystem::remove(host.tree().path("proc/net/dev"));
  // The normal window is kept on purpose: a 200 ms one could pass the 400 ms check below even if
  // the agent had waited for it.
  auto agent = Agent::StartOnFreePort({}, host.Env());
  const auto start = Clock::now();
  HttpResponse res = Get(agent->port(), "/stat");
  EXPECT_LT(Clock::now() - start, Scaled(400ms, kWindow))
      << "first-sample errors answer at once, without waiting for the window";
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "{\"data\":\"获取系统状态失败: open " + host.tree().path("proc/net/dev") +
                          ": no such file or directory\",\"success\":false}");
}

TEST(StatusEndpoint, ThisMachineAnswersBothRoutesWithEveryMember) {
  auto agent = StartWithShortWindow({"-key", "s3cret"});
  for (const char* route : {"/stat", "/walled"}) {
    SCOPED_TRACE(route);
    // Spelled in capitals, unlike the other tests, because header names are case-insensitive.
    HttpResponse res = Get(agent->port(), route, {{"KEY", "s3cret"}});
    ASSERT_EQ(res.status, 200) << res.raw;
    std::size_t pos = 0;
    for (const char* member :
         {"{\"data\":{\"cpu\":{\"multi\":", "\"single\":[", "\"disk\":{\"free\":", "\"disks\":[",
          "\"host\":{\"hostname\":", "\"mem\":{\"swap\":{\"total\":", "\"virtual\":{\"total\":",
          "\"net\":{\"delta\":{\"in\":", "\"devices\":{", "\"lo\":{", "\"walled\":false},",
          "\"success\":true}"}) {
      // Each search starts at the previous match, so the members must also come in this order.
      std::size_t at = res.body.find(member, pos);
      ASSERT_NE(at, std::string::npos) << member << " in " << res.body;
      pos = at;
    }
  }
  // This wording differs from the line /stat logs, checked next. /walled is asked last, so once
  // its line is here the earlier one is too.
  ASSERT_TRUE(agent->WaitForStdout("请求密钥: [******], 查询密钥: [], 配置密钥: [******]\n"));
  std::string out = agent->Stdout();
  EXPECT_NE(out.find("请求头密钥: [******], 查询密钥: [], 配置密钥: [******]\n"),
            std::string::npos);
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
}

TEST(StatusEndpoint, ProgramsPlantedInTheWorkingDirectoryNeverRun) {
  // Started as `env -i` starts it, without PATH, from a folder holding its own lsb_release and
  // df (whose answer, if run, would make the platform "ubuntu 99.99"). The etc root has no
  // lsb-release file, so platform detection asks the lsb_release program wherever the system has
  // it.
  testing::TempTree cwd;
  for (const char* name : {"lsb_release", "df"}) {
    const std::string planted =
        cwd.Write(name, "#!/bin/sh\nprintf 'Distributor ID:Ubuntu\\nRelease:99.99\\n'\n");
    // Without the execute bit the programs could not run wherever they were looked up, and the
    // test would prove nothing.
    ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  }
  testing::TempTree etc;
  // HOST_ETC is this folder itself, so the file sits at its top, with no "etc/" before it.
  etc.Write("debian_version", "12.0\n");
  // The platform is read, not the figures: a 200 ms window.
  auto agent = Agent::StartOnFreePort(
      {"-i", "-C", cwd.root(), "HOST_ETC=" + etc.root(),
       std::string("ORBISK_STATUS_WINDOW_MS=") + kShortStatusWindowMs, TimeoutsAgentBinary()},
      {}, Launch::Binary("/usr/bin/env"));
  HttpResponse res = Get(agent->port(), "/stat");
  ASSERT_EQ(res.status, 200) << res.raw;
  EXPECT_NE(res.body.find("\"platform\":\"debian\",\"platformFamily\":\"debian\","
                          "\"platformVersion\":\"12.0\""),
            std::string::npos)
      << res.body;
  EXPECT_EQ(res.body.find("99.99"), std::string::npos);
}

TEST(StatusEndpoint, AWrongKeyIsAnsweredWithoutSampling) {
  // Normal window again, so that an answer within the time limit shows that no sampling took
  // place.
  auto agent = Agent::StartOnFreePort({"-key", "s3cret"});
  for (const char* route : {"/stat", "/walled"}) {
    SCOPED_TRACE(route);
    const auto start = Clock::now();
    HttpResponse res = Get(agent->port(), std::string(route) + "?key=nope");
    EXPECT_LT(Clock::now() - start, Scaled(400ms, kWindow));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "{\"data\":\"Api key Incorrect\",\"success\":false}");
  }
  // With an empty key a request without one gets the document (whose figures are not read).
  auto open_agent = StartWithShortWindow({});
  EXPECT_EQ(Get(open_agent->port(), "/stat").status, 200);
  // The redirect itself runs no key check.
  HttpResponse moved = Get(agent->port(), "/stat/?key=s3cret");
  EXPECT_EQ(moved.status, 301);
  // The slash goes and the query is carried over, so a client following the redirect still
  // presents its key.
  EXPECT_EQ(moved.Header("Location"), "/stat?key=s3cret");
}

TEST(StatusEndpointConcurrent, ManyRequestsShareTheWindowAndOthersStayInstant) {
  QuietEtc etc;
  auto agent = Agent::StartOnFreePort({}, etc.Env());
  constexpr int kClients = 200;
  // All connections are opened before the clock starts, so that only the requests are timed.
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i < kClients; ++i) {
    conns.push_back(std::make_unique<Connection>(agent->port()));
    ASSERT_TRUE(conns.back()->connected());
  }
  const auto start = Clock::now();
  for (auto& c : conns) {
    ASSERT_TRUE(c->Send("GET /stat HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  constexpr auto kPause = 100ms;
  // Long enough for the requests to reach the agent, short enough that their window is still open
  // when /mtr is asked.
  std::this_thread::sleep_for(kPause);
  const auto mtr_start = Clock::now();
  HttpResponse mtr = Get(agent->port(), "/mtr");
  const auto mtr_took = Clock::now() - mtr_start;
  EXPECT_EQ(mtr.status, 200);
  // An I/O thread held up by the sampling would answer only once the window is over.
  EXPECT_LT(mtr_took, Scaled(250ms, kWindow - kPause));
  int ok = 0;
  // Reading in turn does not distort the timing: answers that are ready early wait in their own
  // sockets.
  for (auto& c : conns) ok += c->ReadResponse(Scaled(10s)).status == 200;
  const auto took = Clock::now() - start;
  EXPECT_EQ(ok, kClients);
  // One after the other, 200 windows of 500 ms would take 100 s; the limit leaves room for a
  // single window and some overhead.
  EXPECT_LT(took, kWindow + Scaled(1500ms));
}

}  // namespace
}  // namespace orbisk::e2e
