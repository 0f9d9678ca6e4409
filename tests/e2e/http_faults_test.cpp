// Faults against the running agent: clients that leave or misbehave, many idle connections,
// descriptors running out, broken kernel files, a standard output that stops draining, and a
// stop while answers are in progress. After each fault the agent must still answer /mtr in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/descriptor_limit.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/quiet_etc.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMtrAfter =
    R"({"data":{"count":2,"host":"after","message":"MTR功能暂时禁用，等待依赖问题解决"},)"
    R"("success":true})";
constexpr const char* kStatRequest = "GET /stat HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr const char* kRecordStart = "\n\n\x1b[31m";

// A literal with its NUL bytes, without the one that ends it.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// The agent still answers /mtr, byte for byte.
void ExpectMtrAnswers(const Agent& agent, const Headers& headers = {}) {
  HttpResponse res = Get(agent.port(), "/mtr?count=2&host=after", headers, Scaled(5s));
  EXPECT_EQ(res.status, 200) << res.raw;
  EXPECT_EQ(res.body, kMtrAfter);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Entries of a folder under /proc/<pid>: open descriptors ("fd") or threads ("task").
std::size_t Entries(pid_t pid, const char* what) {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/" + what, ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

// The count once connections that were closing have gone: two equal readings 50 ms apart.
std::size_t Settled(pid_t pid, const char* what) {
  std::size_t last = Entries(pid, what);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    const std::size_t now = Entries(pid, what);
    if (now == last) break;
    last = now;
  }
  return last;
}

TEST(FaultsConcurrent, ClientsLeavingInTheMiddleOfStatusRequests) {
  QuietEtc etc;
  auto agent = Agent::StartOnFreePort({}, etc.Env());
  const std::size_t fds = Settled(agent->pid(), "fd");
  // statfs helper threads are kept parked for reuse, at most one per worker thread: the main
  // thread, the I/O thread, the console writer, 16 workers and 16 helpers. A thread kept by each
  // gone client would go far past that.
  constexpr std::size_t kMostThreads = 1 + 1 + 1 + 16 + 16;

  // 40 requests, more than twice the worker threads: a worker kept by a gone client would show.
  constexpr int kRounds = 4;
  constexpr int kPerRound = 10;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < kPerRound; ++i) {
      conns.push_back(std::make_unique<Connection>(agent->port()));
      ASSERT_TRUE(conns.back()->Send(kStatRequest));
    }
    // Every request of the round has begun, and its window has 500 ms to run.
    ASSERT_TRUE(agent->WaitForKeyChecks(static_cast<std::size_t>((round + 1) * kPerRound)))
        << agent->Stdout();
    for (int i = 0; i < kPerRound; ++i) {
      if (i % 2 == 0) {
        conns[i]->Close();
      } else {
        conns[i]->Reset();
      }
    }
  }

  // Answered after its own window, not after the gone clients' work.
  const auto start = Clock::now();
  HttpResponse res = Get(agent->port(), "/stat", {}, Scaled(5s));
  EXPECT_EQ(res.status, 200);
  EXPECT_LT(Clock::now() - start, kWindow + Scaled(1500ms));

  // Every connection is closed and every helper thread gone again.
  EXPECT_TRUE(WaitUntil([&] { return Entries(agent->pid(), "fd") <= fds; }, Scaled(3s)))
      << Entries(agent->pid(), "fd") << " descriptors, " << fds << " before";
  EXPECT_TRUE(WaitUntil([&] { return Entries(agent->pid(), "task") <= kMostThreads; }, Scaled(3s)))
      << Entries(agent->pid(), "task") << " threads";

  // Nothing but broken-connection records, if any: one per reset client at most (a client that
  // closed in order usually takes the answer into its buffer without a complaint).
  const std::string err = agent->Stderr();
  EXPECT_EQ(err.find("panic recovered"), std::string::npos) << err;
  const std::size_t records = Count(err, kRecordStart);
  EXPECT_LE(records, static_cast<std::size_t>(kRounds * kPerRound / 2)) << err;
  EXPECT_EQ(Count(err, "\nGET /stat HTTP/1.1\r\nHost: x\x1b[0m\n"), records) << err;
  EXPECT_EQ(Count(err, ": connection reset by peer\n") + Count(err, ": broken pipe\n"), records)
      << err;
  ExpectMtrAnswers(*agent);
}

TEST(FaultsConcurrent, AThousandIdleConnectionsThenTheIdleTimeOut) {
  RaisedDescriptorLimit limit;
  if (!limit.ok() || limit.hard() < 2200) {
    GTEST_SKIP() << "needs a descriptor limit of 2200 for 1000 connections at both ends; the hard "
                    "limit is "
                 << limit.hard();
  }
  // Long enough for the 1,000 to connect and be answered, and the newcomers below served, before
  // the first is idle that long (at most 4 s, for the slower sanitizer builds).
  const auto kIdle = std::min<std::chrono::milliseconds>(Scaled(1000ms), 4000ms);
  // The status request's figures are not read: a 200 ms window leaves the idle time its room.
  auto agent = Agent::StartOnFreePort({},
                                      {{"ORBISK_IDLE_TIMEOUT_MS", std::to_string(kIdle.count())},
                                       {"ORBISK_STATUS_WINDOW_MS", kShortStatusWindowMs}},
                                      Launch::Binary(TimeoutsAgentBinary()));
  const std::size_t fds = Settled(agent->pid(), "fd");

  // Each connection asks once, then stays open and silent.
  constexpr int kIdleClients = 1000;
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < kIdleClients; ++i) {
    idle.push_back(std::make_unique<Connection>(agent->port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
    ASSERT_TRUE(
        idle.back()->Send("GET /mtr?count=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (int i = 0; i < kIdleClients; ++i) {
    HttpResponse res = idle[i]->ReadResponse(Scaled(10s));
    ASSERT_EQ(res.status, 200) << i;
    ASSERT_NE(res.body.find("\"count\":" + std::to_string(i) + ","), std::string::npos);
  }
  const auto all_answered = Clock::now();
  EXPECT_GE(Entries(agent->pid(), "fd"), fds + kIdleClients);

  // A newcomer is served at once, the status request included.
  ExpectMtrAnswers(*agent);
  EXPECT_EQ(Get(agent->port(), "/stat", {}, Scaled(5s)).status, 200);
  if (Clock::now() - all_answered < kIdle / 2) {
    EXPECT_FALSE(idle.back()->WaitClosed(0ms)) << "closed before its idle time was up";
  }

  // Then the idle time-out ends them all.
  const auto deadline = all_answered + kIdle + Scaled(5s);
  int closed = 0;
  for (auto& conn : idle) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    closed += conn->WaitClosed(std::max(left, 0ms)) ? 1 : 0;
  }
  EXPECT_EQ(closed, kIdleClients);
  idle.clear();
  EXPECT_TRUE(WaitUntil([&] { return Entries(agent->pid(), "fd") <= fds; }, Scaled(3s)))
      << Entries(agent->pid(), "fd") << " descriptors, " << fds << " before";
  ExpectMtrAnswers(*agent);
}

TEST(Faults, StatusRequestsWhileDescriptorsRunOut) {
  QuietEtc etc;
  auto env = etc.Env();
  env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;  // the answers' forms are checked
  auto agent = Agent::StartOnFreePort({}, env, Launch::Binary(TimeoutsAgentBinary()));
  // 64 descriptors for the agent from now on: fewer than the connections below.
  rlimit low{};
  ASSERT_EQ(::prlimit(agent->pid(), RLIMIT_NOFILE, nullptr, &low), 0);
  low.rlim_cur = 64;
  ASSERT_EQ(::prlimit(agent->pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<Connection>> hogs;
  for (int i = 0; i < 100; ++i) hogs.push_back(std::make_unique<Connection>(agent->port()));
  ASSERT_TRUE(agent->WaitForStderr("too many open files", Scaled(5s))) << agent->Stderr();

  // A connection accepted before the limit was reached is still served. A status request
  // there needs descriptors for its files and says why it cannot have them; /mtr needs none.
  ASSERT_TRUE(hogs[0]->Send(kStatRequest));
  HttpResponse stat = hogs[0]->ReadResponse(Scaled(5s));
  EXPECT_EQ(stat.status, 500) << stat.raw;
  EXPECT_EQ(stat.body.rfind("{\"data\":\"获取系统状态失败: open /proc/", 0), 0u) << stat.body;
  EXPECT_NE(stat.body.find(": too many open files\",\"success\":false}"), std::string::npos)
      << stat.body;
  ASSERT_TRUE(hogs[1]->Send("GET /mtr?count=2&host=after HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(hogs[1]->ReadResponse(Scaled(5s)).body, kMtrAfter);

  // Once the clients leave, the descriptors come back and the document with them.
  hogs.clear();
  HttpResponse res = Get(agent->port(), "/stat", {}, Scaled(10s));
  EXPECT_EQ(res.status, 200) << res.raw;
  EXPECT_EQ(res.body.rfind("{\"data\":{\"cpu\":", 0), 0u) << res.body.substr(0, 200);
  ExpectMtrAnswers(*agent);
  EXPECT_EQ(agent->Stderr().find("panic recovered"), std::string::npos) << agent->Stderr();
}

// At start the agent raises its soft descriptor limit to the hard one.
TEST(Faults, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t hard = std::min<rlim_t>(own.rlim_max, 4096);
  if (hard <= 256) GTEST_SKIP() << "the hard limit is " << own.rlim_max;
  auto agent = Agent::StartOnFreePort(
      {}, {}, Launch::Through({"prlimit", "--nofile=256:" + std::to_string(hard), "--"}));
  rlimit limit{};
  ASSERT_EQ(::prlimit(agent->pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, hard);
  EXPECT_EQ(limit.rlim_max, hard);
}

// The connection cap follows the descriptor limit and keeps a reserve for the agent's own files:
// under a limit of 200, past 100 connections the ones that waited longest give way, a request
// in progress keeps its place, and status requests still read their files. Without HTTPS nothing
// is printed about it.
TEST(Faults, PastTheConnectionCapTheLongestWaitingGiveWay) {
  QuietEtc etc;
  auto env = etc.Env();
  // The figures are not read, but the busy request's window must outlast the agent's taking in
  // of the 250 below (a few milliseconds here): 200 ms, the shipped 500 ms for slower builds.
  const auto window = std::min<std::chrono::milliseconds>(Scaled(200ms), kWindow);
  env["ORBISK_STATUS_WINDOW_MS"] = std::to_string(window.count());
  Launch launch = Launch::Through({"prlimit", "--nofile=200:200", "--"});
  launch.binary = TimeoutsAgentBinary();
  auto agent = Agent::StartOnFreePort({}, env, launch);
  Connection busy(agent->port());
  ASSERT_TRUE(busy.Send(kStatRequest));
  ASSERT_TRUE(agent->WaitForKeyChecks(1)) << agent->Stdout();
  constexpr int kSilent = 250;
  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<Connection>(agent->port()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  HttpResponse answer = busy.ReadResponse(Scaled(5s));
  EXPECT_EQ(answer.status, 200) << answer.raw.substr(0, 300);
  // 99 fit beside the busy one; each of the others closed the oldest.
  constexpr int kGone = kSilent - 99;
  for (int i = 0; i < kGone; ++i) ASSERT_TRUE(silent[i]->WaitClosed(Scaled(5s))) << i;
  // Each of these stays open for 100 ms, watched side by side.
  std::vector<std::future<bool>> closed;
  for (int i = kGone; i < kSilent; i += 33) {
    closed.push_back(
        std::async(std::launch::async, [&conn = *silent[i]] { return conn.WaitClosed(100ms); }));
  }
  for (std::size_t i = 0; i < closed.size(); ++i) {
    EXPECT_FALSE(closed[i].get()) << kGone + 33 * static_cast<int>(i);
  }

  HttpResponse res = Get(agent->port(), "/stat", {}, Scaled(10s));
  EXPECT_EQ(res.status, 200) << res.raw.substr(0, 300);
  EXPECT_EQ(res.body.rfind("{\"data\":{\"cpu\":", 0), 0u) << res.body.substr(0, 200);
  EXPECT_TRUE(silent[kGone]->WaitClosed(Scaled(5s)));
  EXPECT_EQ(agent->Stderr(), "");
  EXPECT_EQ(agent->Stdout().find("connections"), std::string::npos) << agent->Stdout();
}

TEST(Faults, MalformedAndCutOffRequests) {
  auto agent = Agent::StartOnFreePort({"-key", "k"});
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"a TLS greeting", Bytes("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03") +
                             std::string(64, '\x5a') + "\r\n\r\n"},
      {"binary bytes", Bytes("\x00\xff\xfe\x01\r\n\x80\x81\r\n\r\n")},
      {"a NUL in the request line", Bytes("GET /mtr\0 HTTP/1.1\r\nHost: x\r\n\r\n")},
      {"no version", "GET /mtr\r\nHost: x\r\n\r\n"},
      {"a header without a colon", "GET /mtr HTTP/1.1\r\nHost x\r\n\r\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Connection conn(agent->port());
    ASSERT_TRUE(conn.Send(c.bytes));
    HttpResponse res = conn.ReadResponse(Scaled(5s));
    EXPECT_EQ(res.status, 400) << res.raw;
    EXPECT_EQ(res.Header("Connection"), "close");
    EXPECT_TRUE(conn.WaitClosed(Scaled(5s)));
  }

  // Heads that never end: the client closes or resets the connection part way.
  for (const char* part :
       {"G", "GET /mtr HTTP/1.1\r\n", "GET /mtr HTTP/1.1\r\nHost: x\r\nKey: k"}) {
    SCOPED_TRACE(part);
    Connection closed(agent->port());
    ASSERT_TRUE(closed.Send(part));
    Connection reset(agent->port());
    ASSERT_TRUE(reset.Send(part));
    std::this_thread::sleep_for(20ms);
    closed.Close();
    reset.Reset();
  }

  // Escapes that do not decode drop their query pair and nothing else.
  HttpResponse bad_escapes = Get(agent->port(), "/mtr?count=%zz&host=after&x=%&key=k&count=2");
  EXPECT_EQ(bad_escapes.status, 200);
  EXPECT_EQ(bad_escapes.body, kMtrAfter);

  // A 900 kB query fits the head limit and is answered in full.
  const std::string host(900 * 1000, 'h');
  HttpResponse huge = Get(agent->port(), "/mtr?count=3&key=k&host=" + host, {}, Scaled(10s));
  EXPECT_EQ(huge.status, 200);
  EXPECT_TRUE(huge.body ==
              R"({"data":{"count":3,"host":")" + host +
                  R"(","message":"MTR功能暂时禁用，等待依赖问题解决"},"success":true})")
      << huge.body.substr(0, 200);

  // None of this reached a handler but the two good requests, and nothing went to stderr.
  ExpectMtrAnswers(*agent, {{"Key", "k"}});
  EXPECT_TRUE(agent->WaitForStdoutCount("请求密钥: [", 3));
  EXPECT_EQ(Count(agent->Stdout(), "请求密钥: ["), 3u) << agent->Stdout();
  EXPECT_EQ(agent->Stderr(), "");
}

TEST(FaultsConcurrent, StopSignalLetsTheStatusRequestsInFlightFinish) {
  QuietEtc etc;
  auto env = etc.Env();
  // The answers' forms are checked, not their figures.
  constexpr auto kShortWindow = 200ms;
  env["ORBISK_STATUS_WINDOW_MS"] = std::to_string(kShortWindow.count());
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    auto agent = Agent::StartOnFreePort({}, env, Launch::Binary(TimeoutsAgentBinary()));
    constexpr int kInFlight = 20;
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < kInFlight; ++i) {
      conns.push_back(std::make_unique<Connection>(agent->port()));
      ASSERT_TRUE(conns.back()->Send(kStatRequest));
    }
    // All have begun, inside their window.
    ASSERT_TRUE(agent->WaitForKeyChecks(kInFlight)) << agent->Stdout();
    const auto signalled = Clock::now();
    agent->Signal(sig);

    // A newcomer is refused, or at least not answered.
    std::this_thread::sleep_for(100ms);
    Connection late(agent->port());
    if (late.connected()) {
      late.Send("GET /mtr HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(late.ReadResponse(Scaled(1s)).status, 0);
    }

    int answered = 0;
    for (auto& conn : conns) {
      HttpResponse res = conn->ReadResponse(Scaled(5s));
      answered += res.status == 200 && res.Header("Connection") == "close" &&
                  res.body.rfind("{\"data\":{\"cpu\":", 0) == 0;
    }
    EXPECT_EQ(answered, kInFlight);
    EXPECT_EQ(agent->WaitExit(Scaled(3s)), std::optional<int>(0));
    EXPECT_LT(Clock::now() - signalled, kShortWindow + Scaled(1500ms));
    EXPECT_EQ(agent->Stderr(), "");
  }
}

// The read end of a FIFO that the agent's standard output goes to. Nothing is read until the
// test asks, so the agent's output stalls as behind a paused terminal or a stuck collector.
class StalledStdout {
 public:
  StalledStdout() : path_(dir_.path("stdout")) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Opened first and without waiting, so that the agent's open does not wait either.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open fifo failed");
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);  // the smallest pipe: it fills at once
  }
  ~StalledStdout() { ::close(fd_); }
  StalledStdout(const StalledStdout&) = delete;
  StalledStdout& operator=(const StalledStdout&) = delete;

  const std::string& path() const { return path_; }

  // Reads until `done` holds for everything read so far, or the limit passes.
  std::string Drain(const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(text_) && Clock::now() < deadline) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) text_.append(buf, static_cast<std::size_t>(n));
    }
    return text_;
  }

 private:
  testing::TempTree dir_;
  std::string path_;
  int fd_ = -1;
  std::string text_;
};

// Guarded requests answered over one keep-alive connection, sent 200 at a time.
void AskMtr(int port, int requests) {
  Connection conn(port);
  for (int sent = 0; sent < requests; sent += 200) {
    const int batch = std::min(200, requests - sent);
    std::string bytes;
    for (int i = 0; i < batch; ++i)
      bytes += "GET /mtr?count=2&host=after HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(conn.Send(bytes));
    for (int i = 0; i < batch; ++i) {
      HttpResponse res = conn.ReadResponse(Scaled(5s));
      ASSERT_EQ(res.status, 200) << "request " << sent + i;
      ASSERT_EQ(res.body, kMtrAfter);
    }
  }
}

// Key-check lines written, and lines counted as dropped by the agent's notices.
std::pair<std::size_t, std::size_t> KeyLinesAndDropped(const std::string& out) {
  std::size_t dropped = 0;
  const std::string notice_end = " console lines dropped: output stalled\n";
  for (std::size_t at = out.find("orbisk: "); at != std::string::npos;
       at = out.find("orbisk: ", at + 1)) {
    const std::size_t end = out.find(notice_end, at);
    if (end != std::string::npos) dropped += std::stoul(out.substr(at + 8, end - at - 8));
  }
  return {Count(out, "请求密钥: [], 查询密钥: [], 配置密钥: []\n"), dropped};
}

TEST(Faults, StalledStandardOutputStallsNeitherServingNorTheStop) {
  QuietEtc etc;
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    StalledStdout stdout_fifo;
    // The stop grace is 200 ms here (2 s unless shortened): the stop waits it out for the
    // stalled console. The status request's figures are not read: a 200 ms window.
    constexpr auto kGrace = 200ms;
    std::map<std::string, std::string> env = etc.Env();
    env["ORBISK_STOP_GRACE_MS"] = std::to_string(kGrace.count());
    env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;
    Launch launch = Launch::StdoutTo(stdout_fifo.path());
    launch.binary = TimeoutsAgentBinary();
    auto agent = Agent::StartOnFreePort({}, env, launch);

    // Far more key-check lines than the pipe and the agent's queue hold: every answer still
    // comes, on this connection and on new ones.
    constexpr int kStalled = 4000;
    AskMtr(agent->port(), kStalled);
    EXPECT_EQ(Get(agent->port(), "/nothing", {}, Scaled(5s)).status, 404);
    ExpectMtrAnswers(*agent);

    // Once the reader drains the output, every line is there or counted, and the count comes.
    const std::string out = stdout_fifo.Drain(
        [&](const std::string& text) {
          auto [lines, dropped] = KeyLinesAndDropped(text);
          return lines + dropped == kStalled + 1;
        },
        Scaled(10s));
    EXPECT_EQ(out.rfind("Api port: " + std::to_string(agent->port()) + "\nApi key: \n", 0), 0u);
    auto [lines, dropped] = KeyLinesAndDropped(out);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(lines + dropped, static_cast<std::size_t>(kStalled + 1));
    EXPECT_EQ(out.back(), '\n');

    // Stalled again: a status request is answered, and the stop signal ends the process within
    // the stop grace and the time the exit itself takes (ThreadSanitizer alone waits 1 s there,
    // to catch late races).
    AskMtr(agent->port(), kStalled);
    HttpResponse stat = Get(agent->port(), "/stat", {}, Scaled(5s));
    EXPECT_EQ(stat.status, 200);
    EXPECT_EQ(stat.body.rfind("{\"data\":{\"cpu\":", 0), 0u) << stat.body.substr(0, 200);
    const auto signalled = Clock::now();
    agent->Signal(sig);
    EXPECT_EQ(agent->WaitExit(Scaled(5s)), std::optional<int>(0));
    EXPECT_LT(Clock::now() - signalled, kGrace + Scaled(500ms));
    EXPECT_EQ(agent->Stderr(), "");
  }
}

// A sparse file of 100 MiB whose only data, one line, lies past the 64 MiB that reads take.
void WriteEnormous(const std::string& path, const std::string& tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t{100} << 20),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

TEST(Faults, BrokenKernelFilesGiveAClearAnswer) {
  // A proc root with this machine's live counters, but for the one file that each case breaks.
  testing::TempTree proc;
  for (const char* name : {"stat", "net/dev", "meminfo", "vmstat", "uptime", "1/mountinfo"}) {
    proc.Symlink(std::string("/proc/") + name, name);
  }
  QuietEtc etc;
  auto env = etc.Env();
  env["HOST_PROC"] = proc.root();
  env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;  // the answers' forms are checked
  auto agent = Agent::StartOnFreePort({}, env, Launch::Binary(TimeoutsAgentBinary()));
  const std::string binary = Bytes("\x7f\x45\x4c\x46\x02\x01\x00\n\xff\xfe cpu0 1 2\n\x00\x00\n");
  const std::string no_btime =
      "{\"data\":\"获取系统状态失败: could not find btime\",\"success\":false}";
  const struct {
    const char* name;
    const char* file;
    std::string content;  // empty with `enormous`: a sparse file
    bool enormous;
    std::string body_starts;
  } cases[] = {
      {"empty stat", "stat", "", false, no_btime},
      {"binary stat", "stat", binary, false, no_btime},
      {"enormous stat", "stat", "", true, no_btime},
      {"binary mountinfo", "1/mountinfo", binary, false, "{\"data\":{\"cpu\":"},
      {"enormous mountinfo", "1/mountinfo", "", true, "{\"data\":{\"cpu\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(proc.path(c.file));
    if (c.enormous) {
      WriteEnormous(proc.path(c.file), "btime 1700000000\n");
    } else {
      proc.Write(c.file, c.content);
    }
    Connection conn(agent->port());
    ASSERT_TRUE(conn.Send("GET /stat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    HttpResponse res = conn.ReadResponse(Scaled(5s));
    EXPECT_EQ(res.body.rfind(c.body_starts, 0), 0u) << res.raw.substr(0, 300);
    EXPECT_EQ(res.status, c.body_starts == no_btime ? 500 : 200);
    // A slow answer must not see the next case's files: wait for the end of this request.
    if (res.status == 0) {
      EXPECT_TRUE(conn.WaitClosed(Scaled(60s))) << "the request did not end";
    }
    // Put the live file back for the next case.
    std::filesystem::remove(proc.path(c.file));
    proc.Symlink(std::string("/proc/") + c.file, c.file);
  }
  EXPECT_TRUE(agent->WaitForStdout("获取分区信息失败: found invalid mountinfo line in file " +
                                   proc.path("1/mountinfo") + ": \x7f" + "ELF"))
      << agent->Stdout();
  EXPECT_EQ(agent->Stderr(), "");
  ExpectMtrAnswers(*agent);
}

}  // namespace
}  // namespace orbisk::e2e
