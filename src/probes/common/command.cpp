#include "probes/common/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/ascii.hpp"
#include "probes/common/files.hpp"
#include "probes/common/reaper.hpp"

extern char** environ;

namespace orbisk::probes::common {
namespace {

using Clock = std::chrono::steady_clock;

bool IsExecutableFile(const std::string& path) {
  struct ::stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > 60'000) return 60'000;
  return static_cast<int>(left.count()) + 1;
}

// Drains the pipe into `out` until end of file or the deadline; false when the deadline passed.
bool Drain(int fd, std::string& out, Clock::time_point deadline) {
  char buf[8192];
  while (true) {
    int wait_ms = MillisUntil(deadline);
    if (wait_ms == 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (ready == 0) continue;  // loop re-checks the deadline
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    if (got == 0) return true;
    if (out.size() < kMaxReadBytes) out.append(buf, static_cast<std::size_t>(got));
  }
}

Error WaitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Error::New("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::sigdescr_np(WTERMSIG(status));
    std::string text = name != nullptr ? name : "signal " + std::to_string(WTERMSIG(status));
    return Error::New("signal: " + base::ToLower(text));
  }
  return Error::New("wait: unexpected status " + std::to_string(status));
}

// Polls until `pid` has exited (left unreaped) or the deadline passes; false when it has not
// exited by then. A failed look (nothing to wait for) counts as exited, for waitpid to report.
bool WaitExited(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(200);
  while (true) {
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    if (rc != 0 && errno == EINTR) continue;
    if (rc != 0 || info.si_pid != 0) return true;
    if (Clock::now() >= deadline) return false;
    timespec ts{0, static_cast<long>(std::chrono::nanoseconds(pause).count())};
    ::nanosleep(&ts, nullptr);
    pause = std::min(pause * 2, std::chrono::microseconds(10'000));
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return {name, {}};
    // Say why: a missing file and one that cannot be run are different faults.
    struct ::stat st;
    int why = ::stat(name.c_str(), &st) != 0 ? errno : EACCES;
    return {"", Error::New("exec: \"" + name + "\": " + ErrnoText(why))};
  }
  // Only absolute folders are searched: an empty entry or a relative one would name the working
  // directory, where anyone who can write there could plant a program.
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env != nullptr ? path_env : "";
  if (path.empty()) path = kDefaultSearchPath;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find(':', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + name;
    if (IsExecutableFile(candidate)) return {candidate, {}};
  }
  return {"", Error::New("exec: \"" + name + "\": executable file not found in $PATH")};
}

namespace {

enum class Capture { kBothStreams, kStdoutOnly };

Result<std::string> Run(Clock::time_point deadline, const std::string& name,
                        const std::vector<std::string>& args, Capture capture,
                        std::chrono::milliseconds kill_wait) {
  auto path = LookPath(name);
  if (path.err) return {"", path.err};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {"", Error::FromErrno("pipe", "", errno)};
  const int read_end = fds[0];
  const int write_end = fds[1];

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions_, write_end, 1);
  if (capture == Capture::kBothStreams) {
    ::posix_spawn_file_actions_adddup2(&setup.actions_, write_end, 2);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions_, 2, "/dev/null", O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The command gets its three standard descriptors and nothing else. The agent opens every
  // descriptor close-on-exec, but a library may not (or not at once), and a listening socket or
  // a client's connection left to a df that hangs would outlive the agent.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
#endif
  // Own process group, so the deadline can kill every descendant at once; default signal
  // dispositions and an empty mask, because a server ignores SIGPIPE and that would be inherited.
  sigset_t empty_mask, default_signals;
  ::sigemptyset(&empty_mask);
  ::sigemptyset(&default_signals);
  ::sigaddset(&default_signals, SIGPIPE);
  ::sigaddset(&default_signals, SIGTERM);
  ::sigaddset(&default_signals, SIGINT);
  ::posix_spawnattr_setpgroup(&setup.attr_, 0);
  ::posix_spawnattr_setsigmask(&setup.attr_, &empty_mask);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &default_signals);
  ::posix_spawnattr_setflags(
      &setup.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc =
      ::posix_spawn(&pid, path.value.c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
  ::close(write_end);
  if (rc != 0) {
    ::close(read_end);
    return {"", Error::New("fork/exec " + path.value + ": " + ErrnoText(rc))};
  }

  std::string output;
  bool finished = Drain(read_end, output, deadline);
  if (!finished) {
    ::kill(-pid, SIGKILL);
    // Whatever the group wrote before the kill is still in the pipe.
    Drain(read_end, output, Clock::now() + std::chrono::milliseconds(100));
  }
  ::close(read_end);

  // Wait for the command itself to end, without reaping it, so that its process group id stays
  // reserved while the group is killed: nothing the command started outlives the call.
  WaitExited(pid, finished ? deadline : Clock::now());
  ::kill(-pid, SIGKILL);
  // A process in uninterruptible sleep (a df stuck on a hung FUSE or NFS mount) takes the kill
  // only when it wakes, which may be never. Wait a short while, then leave it to the reaper and
  // fail as for a time-out: the caller, a worker of a bounded pool, must not wait with it.
  if (!WaitExited(pid, Clock::now() + kill_wait)) {
    ReapInBackground(pid);
    return {std::move(output), Error::New("context deadline exceeded")};
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return {std::move(output), Error::FromErrno("wait", "", errno)};
  Error err = WaitError(status);
  // The command may have ended well while something it left behind held the pipe open until
  // the deadline; the output may then be cut short, so the call must not pass for a success.
  if (!err && !finished) err = Error::New("context deadline exceeded");
  return {std::move(output), std::move(err)};
}

}  // namespace

Result<std::string> Invoke::Command(const std::string& name,
                                    const std::vector<std::string>& args) const {
  return CommandWithContext(Clock::now() + limits_.timeout, name, args);
}

Result<std::string> Invoke::CommandWithContext(Clock::time_point deadline, const std::string& name,
                                               const std::vector<std::string>& args) const {
  return Run(deadline, name, args, Capture::kBothStreams, limits_.kill_wait);
}

Result<std::string> InvokeStdout::Command(const std::string& name,
                                          const std::vector<std::string>& args) const {
  return CommandWithContext(Clock::now() + kCommandTimeout, name, args);
}

Result<std::string> InvokeStdout::CommandWithContext(Clock::time_point deadline,
                                                     const std::string& name,
                                                     const std::vector<std::string>& args) const {
  return Run(deadline, name, args, Capture::kStdoutOnly, kKillWait);
}

}  // namespace orbisk::probes::common
