// The external commands the agent runs for its fallbacks (lsb_release here), as the status
// requests meet them: a command that does not end after the kill, and what a command inherits.
// Also that every descriptor the agent opens is close-on-exec.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "support/exit_holder.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool HasLsbRelease() { return ::access("/usr/bin/lsb_release", X_OK) == 0; }

// A Debian-like etc root without lsb-release, so that platform detection runs lsb_release (where
// /usr/bin/lsb_release exists), and the program found first on PATH: `script` after "#!/bin/sh".
class FallbackCommand {
 public:
  explicit FallbackCommand(const std::string& script) {
    tree_.Write("etc/debian_version", "12.5\n");
    ::chmod(tree_.Write("bin/lsb_release", "#!/bin/sh\n" + script).c_str(), 0755);
  }

  std::string path(const std::string& relative) const { return tree_.path(relative); }

  std::map<std::string, std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {{"HOST_ETC", tree_.path("etc")},
            {"PATH", tree_.path("bin") + ":" + (path ? path : "/usr/bin:/bin")}};
  }

 private:
  testing::TempTree tree_;
};

// The text of `file` once it holds a whole line.
std::string LineFrom(const std::string& file) {
  std::string text;
  WaitFor([&] {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text.ends_with('\n');
  });
  return text;
}

TEST(Commands, StatusAnswersWhileAKilledCommandDoesNotEnd) {
  if (!HasLsbRelease()) GTEST_SKIP() << "needs /usr/bin/lsb_release (package lsb-release)";
  // The lsb_release notes its pid and sleeps past its time limit (500 ms here, at most 1 s in
  // slower builds, 3 s unless shortened; the tracer must hold it before then); once killed, a
  // tracer keeps its end from the agent, as uninterruptible sleep on a hung mount would, and the
  // agent waits 300 ms for it (1 s unless shortened). The platform is read, not the figures: a 200
  // ms window.
  FallbackCommand host("echo $$ >\"$(dirname \"$0\")/../pid\"\nexec sleep 30\n");
  testing::ExitHolder holder;  // before the agent, so that it holds none of the agent's sockets
  constexpr auto kWindowHere = 200ms;
  const auto kCommandTimeout = std::min<std::chrono::milliseconds>(Scaled(500ms), 1000ms);
  constexpr auto kKillWait = 300ms;
  auto env = host.Env();
  env["ORBISK_STATUS_WINDOW_MS"] = std::to_string(kWindowHere.count());
  env["ORBISK_COMMAND_TIMEOUT_MS"] = std::to_string(kCommandTimeout.count());
  env["ORBISK_KILL_WAIT_MS"] = std::to_string(kKillWait.count());
  auto agent = Agent::StartOnFreePort({}, env, Launch::Binary(TimeoutsAgentBinary()));
  const auto start = Clock::now();
  auto answer = std::async(std::launch::async, [&] { return Get(agent->port(), "/stat"); });
  const std::string pid_text = LineFrom(host.path("pid"));
  ASSERT_FALSE(pid_text.empty()) << "lsb_release did not run";
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  if (int err = holder.Hold(pid); err != 0) {
    answer.wait();
    GTEST_SKIP() << "cannot trace lsb_release: " << std::strerror(err);
  }
  // The window, the limit and the wait after the kill, with room for a slow build.
  const bool answered = answer.wait_until(start + kWindowHere + kCommandTimeout + kKillWait +
                                          Scaled(3s)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the status request waited for a command that had not ended";
  if (answered) {
    HttpResponse got = answer.get();
    EXPECT_EQ(got.status, 200) << got.raw;
    EXPECT_NE(got.body.find("\"platform\":\"debian\""), std::string::npos) << got.body;
  }
  // Once its end reaches the agent, the command is reaped: no zombie stays.
  holder.LetGo();
  EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "lsb_release (pid " << pid << ") was not reaped";
  if (!answered) answer.wait();
}

TEST(Commands, AFallbackCommandHoldsOnlyItsStandardDescriptors) {
  if (!HasLsbRelease()) GTEST_SKIP() << "needs /usr/bin/lsb_release (package lsb-release)";
  // The shell that `exec` starts has find list the shell's descriptors (the script's shell holds
  // the script open, and a redirection would hold a copy of the output), then answers as
  // lsb_release does.
  FallbackCommand host(
      "exec /bin/sh -c 'find /proc/$$/fd -mindepth 1 -fprintf \"$0\" \"%f\\n\"; "
      "printf \"Distributor ID:\\tDebian\\n\"' \"$(dirname \"$0\")/../fds\"\n");
  auto env = host.Env();
  env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;  // the command is watched, not the figures
  auto agent = Agent::StartOnFreePort({}, env, Launch::Binary(TimeoutsAgentBinary()));
  Connection other(agent->port());  // another client's connection, open meanwhile
  ASSERT_TRUE(other.connected());
  HttpResponse got = Get(agent->port(), "/stat");
  EXPECT_EQ(got.status, 200) << got.raw;
  // No listener, no connection, nothing of the agent's own: the null device and the pipe.
  std::vector<std::string> fds;
  std::istringstream listing(testing::ReadWholeFile(host.path("fds")));
  for (std::string fd; std::getline(listing, fd);) fds.push_back(fd);
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

// The descriptors of process `pid` that are not close-on-exec, as "N -> target", leaving out the
// standard three and those it inherited from this process (the same file, inheritable here).
std::vector<std::string> InheritableDescriptors(pid_t pid) {
  constexpr long kCloseOnExec = 02000000;  // O_CLOEXEC in the octal flags of fdinfo
  auto flags_of = [](const std::string& fdinfo) {
    const std::string text = testing::ReadWholeFile(fdinfo);
    const std::size_t at = text.find("flags:");
    return at == std::string::npos ? -1L : std::strtol(text.c_str() + at + 6, nullptr, 8);
  };
  std::vector<std::string> found;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string fd = entry.path().filename().string();
    if (fd == "0" || fd == "1" || fd == "2") continue;
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    const long flags = flags_of(proc + "/fdinfo/" + fd);
    if (flags < 0 || (flags & kCloseOnExec) != 0) continue;
    const std::string own = std::filesystem::read_symlink("/proc/self/fd/" + fd, link_ec).string();
    if (!link_ec && own == target && (flags_of("/proc/self/fdinfo/" + fd) & kCloseOnExec) == 0) {
      continue;
    }
    found.push_back(fd + " -> " + target);
  }
  return found;
}

TEST(Descriptors, EveryDescriptorTheAgentOpensIsCloseOnExec) {
  constexpr const char* kIperf3 = "/usr/bin/iperf3";
  if (::access(kIperf3, X_OK) != 0) GTEST_SKIP() << "needs " << kIperf3 << " (package iperf3)";
  testing::TempTree files;
  const std::string config = files.Write("orbisk.yaml", "network_tests: true\n");
  auto agent = Agent::StartOnFreePort({"-c", config});
  const int server_port = FreePort();
  auto server =
      Agent::Start({"-s", "-B", "127.0.0.1", "-p", std::to_string(server_port), "--forceflush"}, 0,
                   {}, Launch::Binary(kIperf3));
  ASSERT_TRUE(
      server->WaitForStdout("Server listening on " + std::to_string(server_port), Scaled(10s)));
  // While a throughput test runs: the listener, the client's connection, the control connection
  // and a stream, besides what the agent holds from the start.
  Connection client(agent->port());
  ASSERT_TRUE(client.Send("GET /iperf3?host=127.0.0.1&port=" + std::to_string(server_port) +
                          "&time=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  const pid_t pid = agent->pid();
  ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) >= 4; })) << OpenSockets(pid);
  EXPECT_EQ(InheritableDescriptors(pid), std::vector<std::string>{});
  HttpResponse done = client.ReadResponse(Scaled(30s));
  EXPECT_EQ(done.status, 200) << done.raw;
}

}  // namespace
}  // namespace orbisk::e2e
