#include "probes/common/command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "probes/common/reaper.hpp"
#include "support/exit_holder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"
#include "support/time_scale.hpp"

extern char** environ;

namespace orbisk::probes::common {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Result<std::string> RunFor(std::chrono::milliseconds budget, const std::string& name,
                           const std::vector<std::string>& args) {
  return Invoke{}.CommandWithContext(Clock::now() + budget, name, args);
}

// The deadline of the commands below that never end by themselves: long enough for a shell to
// start and write its first lines, in a slower build too.
const std::chrono::milliseconds kDeadline = orbisk::testing::Scaled(300ms);

// When a command given kDeadline (or the 500 ms of the traced command) has ended: a deadline,
// then slack for a slow build, and in any case well before the 10 s its sleep would take.
std::chrono::milliseconds EndsBy() { return 1000ms + orbisk::testing::Scaled(4s, 8s); }

Result<std::string> Shell(const std::string& script,
                          std::chrono::milliseconds budget = orbisk::testing::Scaled(5000ms)) {
  return RunFor(budget, "sh", {"-c", script});
}

// True once `pid` no longer runs: gone, or a zombie waiting for its new parent to reap it.
bool GoneOrZombie(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
}

bool EventuallyGone(pid_t pid) {
  const auto until = Clock::now() + orbisk::testing::Scaled(2s);
  for (; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (GoneOrZombie(pid)) return true;
  }
  return false;
}

// The runner reaps the command it started: `pid` is no longer a child of the test process.
void ExpectReaped(pid_t pid) {
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "pid " << pid;
  EXPECT_EQ(errno, ECHILD);
}

// The number on the last line of the output.
pid_t LastPid(const std::string& output) {
  std::size_t end = output.find_last_not_of('\n');
  std::size_t start = output.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return static_cast<pid_t>(std::stol(output.substr(start, end + 1 - start)));
}

TEST(Command, CapturesOutput) {
  struct Case {
    std::string name;
    std::string script;
    std::string want_output;
    std::string want_err;
  };
  const Case cases[] = {
      {"both streams in write order", "echo 1; echo 2 >&2; echo 3; echo 4 >&2", "1\n2\n3\n4\n", ""},
      {"standard error only", "echo oops >&2", "oops\n", ""},
      {"no output", "true", "", ""},
      {"non-zero exit keeps the output", "echo partial; exit 3", "partial\n", "exit status 3"},
      {"standard input is the null device", "cat; echo done", "done\n", ""},
      {"death by another signal", "echo x; kill -TERM $$", "x\n", "signal: terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Shell(c.script);
    EXPECT_EQ(r.value, c.want_output);
    EXPECT_EQ(r.err.message(), c.want_err);
  }
}

TEST(Command, CommandGetsOnlyTheStandardDescriptors) {
  // Descriptors opened without close-on-exec, as a library may open them: a socket and a file.
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int file_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(socket_fd, 0);
  ASSERT_GE(file_fd, 0);
  // The shell lists its own descriptors: the `; :` keeps it from becoming ls, whose listing would
  // hold the directory it reads.
  const Invoke both_streams;
  const InvokeStdout stdout_only;
  for (const Invoker* invoker : std::array<const Invoker*, 2>{&both_streams, &stdout_only}) {
    auto r = invoker->Command("sh", {"-c", "ls /proc/$$/fd; :"});
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, "0\n1\n2\n");
  }
  ::close(socket_fd);
  ::close(file_fd);
}

TEST(Command, StdoutOnlyLeavesStandardErrorOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"echo warning >&2; echo 1; echo 2 >&2; echo 3", "1\n3\n"},
      {"echo oops >&2", ""},
      {"echo partial; echo why >&2; exit 3", "partial\n"},
  };
  for (const auto& [script, want] : cases) {
    SCOPED_TRACE(script);
    auto r = InvokeStdout{}.Command("sh", {"-c", script});
    EXPECT_EQ(r.value, want);
  }
  EXPECT_EQ(InvokeStdout{}.Command("sh", {"-c", "exit 3"}).err.message(), "exit status 3");
}

TEST(Command, ArgumentsPassUnchanged) {
  auto r = Invoke{}.Command("printf", {"%s|", "a b", "", "c*", "$HOME"});
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, "a b||c*|$HOME|");
}

TEST(Command, NameWithSlashRunsThatFile) {
  auto r = Invoke{}.Command("/bin/sh", {"-c", "echo $0"});
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, "/bin/sh\n");
}

TEST(Command, CommandsThatCannotStart) {
  orbisk::testing::TempTree tree;
  const std::string not_executable = tree.Write("script", "#!/bin/sh\necho hi\n");
  const std::string missing = tree.path("missing");
  struct Case {
    std::string name;
    std::string want_err;
  };
  const Case cases[] = {
      {"orbisk-no-such-command",
       "exec: \"orbisk-no-such-command\": executable file not found in $PATH"},
      {missing, "exec: \"" + missing + "\": no such file or directory"},
      {not_executable, "exec: \"" + not_executable + "\": permission denied"},
      {tree.root(), "exec: \"" + tree.root() + "\": permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Invoke{}.Command(c.name, {});
    EXPECT_EQ(r.value, "");
    EXPECT_EQ(r.err.message(), c.want_err);
  }
}

TEST(LookPath, FindsOnTheSearchPath) {
  auto sh = LookPath("sh");
  EXPECT_FALSE(sh.err);
  EXPECT_EQ(sh.value.back(), 'h');
  EXPECT_NE(sh.value.find('/'), std::string::npos);
  EXPECT_EQ(LookPath("/bin/sh").value, "/bin/sh");
}

// Runs the test in `dir` as the working directory, and goes back after.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& dir) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) != nullptr) saved_ = buf;
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedWorkingDirectory() { EXPECT_EQ(::chdir(saved_.c_str()), 0); }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string saved_;
};

TEST(LookPath, NeverSearchesTheWorkingDirectory) {
  // A program planted in the working directory and in a folder below it, under the name of a
  // real one and under a name of its own.
  orbisk::testing::TempTree tree;
  for (const char* name : {"sh", "orbisk-planted", "sub/orbisk-planted"}) {
    ASSERT_EQ(::chmod(tree.Write(name, "#!/bin/sh\necho planted\n").c_str(), 0755), 0);
  }
  ScopedWorkingDirectory cwd(tree.root());
  const std::string not_found = "exec: \"orbisk-planted\": executable file not found in $PATH";
  struct Case {
    const char* name;
    std::optional<std::string> path;  // nullopt: PATH unset
    std::string program;
    std::string want;  // the path found, or the error
  };
  const Case cases[] = {
      {"unset: the default folders", std::nullopt, "orbisk-planted", not_found},
      {"empty: the default folders", "", "orbisk-planted", not_found},
      {"empty entries", ":/nonexistent::", "orbisk-planted", not_found},
      {"relative entries", ".:sub:./sub", "orbisk-planted", not_found},
      {"an absolute folder holding it", tree.path("sub"), "orbisk-planted",
       tree.path("sub") + "/orbisk-planted"},
      {"a name with a slash is used as given", "/nonexistent", "./orbisk-planted",
       "./orbisk-planted"},
      {"a relative entry before the real one", ".:/bin:/usr/bin", "sh", "/bin/sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orbisk::testing::ScopedEnv path("PATH", c.path);
    auto found = LookPath(c.program);
    EXPECT_EQ(found.err ? found.err.message() : found.value, c.want);
  }
  // The default folders hold the system's programs.
  for (const char* value : {"", "unset"}) {
    SCOPED_TRACE(value);
    orbisk::testing::ScopedEnv path(
        "PATH", std::string(value) == "unset" ? std::nullopt : std::optional<std::string>(value));
    auto sh = LookPath("sh");
    EXPECT_EQ(sh.value, "/bin/sh") << sh.err.message();
    auto r = Invoke{}.Command("sh", {"-c", "echo real"});
    EXPECT_EQ(r.value, "real\n");
  }
}

TEST(Command, DeadlineKillsTheCommandAndKeepsItsOutput) {
  auto start = Clock::now();
  auto r = Shell("echo a; echo $$; sleep 10", kDeadline);
  EXPECT_LT(Clock::now() - start, EndsBy());
  ASSERT_TRUE(r.value.starts_with("a\n")) << r.value;
  EXPECT_EQ(r.err.message(), "signal: killed");
  ExpectReaped(LastPid(r.value));
}

TEST(Command, DeadlineAlreadyPassed) {
  auto r = RunFor(-10ms, "sh", {"-c", "sleep 10"});
  EXPECT_EQ(r.err.message(), "signal: killed");
}

TEST(Command, BackgroundChildHoldingThePipeIsKilledWithItsGroup) {
  // The shell ends at once, but the sleep it left behind keeps the pipe open.
  auto start = Clock::now();
  auto r = Shell("echo $$; sleep 10 & echo $!", kDeadline);
  EXPECT_LT(Clock::now() - start, EndsBy());
  EXPECT_EQ(r.err.message(), "context deadline exceeded");
  ASSERT_NE(r.value.find('\n'), std::string::npos) << r.value;
  const pid_t shell = static_cast<pid_t>(std::stol(r.value));
  const pid_t sleeper = LastPid(r.value);
  EXPECT_TRUE(EventuallyGone(sleeper)) << "pid " << sleeper;
  ExpectReaped(shell);
}

TEST(Command, NeverEndingCommandDiesWithTheChildItForked) {
  // This process adopts the orphans, so it can reap the grandchild and see how it ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto start = Clock::now();
  auto r = Shell("echo $$; sleep 10 & echo $!; while :; do sleep 1; done", kDeadline);
  EXPECT_LT(Clock::now() - start, EndsBy());
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(r.err.message(), "signal: killed");
  ASSERT_NE(r.value.find('\n'), std::string::npos) << r.value;
  ExpectReaped(static_cast<pid_t>(std::stol(r.value)));
  const pid_t sleeper = LastPid(r.value);
  int status = 0;
  pid_t reaped = 0;
  for (auto until = Clock::now() + orbisk::testing::Scaled(2s);
       reaped == 0 && Clock::now() < until;) {
    reaped = ::waitpid(sleeper, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(10ms);
  }
  if (reaped < 0) {
    // The group is killed one process at a time: the shell, waiting for its children, may reap
    // the killed sleeper itself before its own kill lands. Then there is nothing left to reap.
    ASSERT_EQ(errno, ECHILD);
  } else {
    ASSERT_EQ(reaped, sleeper) << "the grandchild was not killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  EXPECT_NE(::kill(sleeper, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

// True once no process has the id any more: reaped, not merely dead (a zombie answers kill 0).
bool EventuallyNoProcess(pid_t pid) {
  const auto until = Clock::now() + orbisk::testing::Scaled(5s);
  for (; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  }
  return false;
}

// The command's pid, once it has written it to `file`.
pid_t PidFrom(const std::string& file) {
  const auto until = Clock::now() + orbisk::testing::Scaled(5s);
  for (; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.ends_with('\n')) return static_cast<pid_t>(std::stol(text));
  }
  return 0;
}

TEST(Command, KilledCommandThatDoesNotEndIsLeftToTheReaper) {
  // A command stuck in uninterruptible sleep takes the kill only when it wakes; here a tracer
  // keeps its end from the runner instead. The call must still return, and the command be reaped
  // once it ends.
  orbisk::testing::TempTree tree;
  const std::string pid_file = tree.path("pid");
  orbisk::testing::ExitHolder holder;
  const auto start = Clock::now();
  // The tracer must hold the command before its 500 ms deadline (at most 1 s in slower builds);
  // after the kill the runner waits 300 ms for its end (1 s unless shortened).
  const std::chrono::milliseconds kDeadlineHere =
      std::min<std::chrono::milliseconds>(orbisk::testing::Scaled(500ms), 1000ms);
  constexpr std::chrono::milliseconds kKillWaitHere = 300ms;
  auto call = std::async(std::launch::async, [&] {
    return Invoke(CommandLimits{kDeadlineHere, kKillWaitHere})
        .Command("sh", {"-c", "echo $$ >'" + pid_file + "'; exec sleep 10"});
  });
  const pid_t pid = PidFrom(pid_file);
  ASSERT_NE(pid, 0) << "the command did not start";
  if (int err = holder.Hold(pid); err != 0) {
    call.wait();
    GTEST_SKIP() << "cannot trace the command: " << std::strerror(err);
  }
  const bool returned = call.wait_until(start + EndsBy()) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the call waited for a killed command that had not ended";
  holder.LetGo();  // the command's end reaches this process now
  auto r = call.get();
  if (returned) {
    EXPECT_EQ(r.err.message(), "context deadline exceeded");
    EXPECT_GE(Clock::now() - start, kDeadlineHere + kKillWaitHere);
  }
  EXPECT_TRUE(EventuallyNoProcess(pid)) << "pid " << pid << " was not reaped";
}

TEST(ReaperConcurrent, ReapsChildrenHandedOverFromManyThreads) {
  // Each thread starts a child, waits until it has ended (left unreaped) or not, and hands it
  // over: some are reaped at the first look, the sleepers later.
  constexpr int kThreads = 8;
  std::vector<pid_t> pids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &pids] {
      const char* length = i % 2 == 0 ? "0" : "0.2";
      char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>(length), nullptr};
      pid_t pid = 0;
      ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
      pids[i] = pid;
      if (i % 2 == 0) {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
      }
      ReapInBackground(pid);
    });
  }
  for (std::thread& t : threads) t.join();
  for (pid_t pid : pids) {
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(EventuallyNoProcess(pid)) << "pid " << pid << " was not reaped";
  }
}

TEST(Command, CommandThatClosesItsOutputIsStillBoundByTheDeadline) {
  auto start = Clock::now();
  auto r = Shell("echo $$; exec >/dev/null 2>&1; sleep 10", kDeadline);
  EXPECT_LT(Clock::now() - start, EndsBy());
  EXPECT_EQ(r.err.message(), "signal: killed");
  ExpectReaped(LastPid(r.value));
}

TEST(Command, LeftoverProcessesOfAFinishedCommandAreKilled) {
  // The background sleep closed the pipe, so the command finishes at once; nothing it started
  // may outlive the call.
  auto r = Shell("sleep 10 >/dev/null 2>&1 & echo $!");
  EXPECT_FALSE(r.err) << r.err.message();
  const pid_t sleeper = LastPid(r.value);
  EXPECT_TRUE(EventuallyGone(sleeper)) << "pid " << sleeper;
}

}  // namespace
}  // namespace orbisk::probes::common
