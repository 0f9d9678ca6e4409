#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orbisk::probes::common {

/// Commands run by Invoke::Command are killed after this long.
inline constexpr std::chrono::seconds kCommandTimeout{3};

/// How long a killed command is waited for before the call gives up on it.
inline constexpr std::chrono::seconds kKillWait{1};

/// The bounds of a command that Invoke::Command runs; the defaults are the shipped ones.
struct CommandLimits {
  std::chrono::milliseconds timeout = kCommandTimeout;
  std::chrono::milliseconds kill_wait = kKillWait;
};

/// Runs external commands. With Invoke, standard output and standard error share one pipe, so
/// the captured text holds both in the order written; standard input is the null device, and no
/// other descriptor of the process reaches the command (glibc 2.34 and later). The
/// command runs in a process group of its own, and at the deadline the whole group is killed, so a
/// child that keeps the pipe open cannot hold the caller. Errors read "exit status N", "signal:
/// killed", `exec: "name": executable file not found in $PATH`, or "context deadline exceeded" when
/// the command ended but what it left behind held the pipe open until the deadline (its output may
/// be cut short), or when the command had not ended kKillWait after the kill (a process in
/// uninterruptible sleep dies only when it wakes): it is then reaped in the background
/// (ReapInBackground), and the call returns at most about kKillWait after the deadline. Captured
/// output is returned with every error.
class Invoker {
 public:
  virtual ~Invoker() = default;
  /// Runs `name` with `args` under the command timeout.
  virtual Result<std::string> Command(const std::string& name,
                                      const std::vector<std::string>& args) const = 0;
  /// Runs `name` with `args` until `deadline`.
  virtual Result<std::string> CommandWithContext(std::chrono::steady_clock::time_point deadline,
                                                 const std::string& name,
                                                 const std::vector<std::string>& args) const = 0;
};

/// The real runner, built on posix_spawn.
class Invoke final : public Invoker {
 public:
  Invoke() = default;
  explicit Invoke(CommandLimits limits) : limits_(limits) {}
  Result<std::string> Command(const std::string& name,
                              const std::vector<std::string>& args) const override;
  Result<std::string> CommandWithContext(std::chrono::steady_clock::time_point deadline,
                                         const std::string& name,
                                         const std::vector<std::string>& args) const override;

 private:
  CommandLimits limits_{};
};

/// Runs commands as Invoke does, but captures standard output alone: standard error goes to the
/// null device, so a warning there cannot pass for a line of the output.
class InvokeStdout final : public Invoker {
 public:
  Result<std::string> Command(const std::string& name,
                              const std::vector<std::string>& args) const override;
  Result<std::string> CommandWithContext(std::chrono::steady_clock::time_point deadline,
                                         const std::string& name,
                                         const std::vector<std::string>& args) const override;
};

/// Searched when PATH is unset or empty: the system's default folders (as `getconf PATH`).
inline constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

/// The path of `name` in the absolute folders of the executable search path (PATH, or
/// kDefaultSearchPath when that is unset or empty); empty and relative entries are skipped, so
/// the working directory is never searched. A name with a slash is returned as it is when it
/// names an executable file.
Result<std::string> LookPath(const std::string& name);

}  // namespace orbisk::probes::common
