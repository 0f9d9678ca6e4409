#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/support/agent_binary.hpp"
#include "support/time_scale.hpp"

namespace orbisk::e2e {

using namespace std::chrono_literals;
// Every time-out below is the client's patience: callers pass Scaled(plain build's patience).
using testing::Scaled;

/// The sampling window of a status request: a bound of the agent's own, never scaled.
constexpr std::chrono::milliseconds kWindow = 500ms;

/// For tests that ask for status documents without reading the figures of the window: the
/// timeouts agent (TimeoutsAgentBinary) with this window, through ORBISK_STATUS_WINDOW_MS. Long
/// enough for every processor's counters to move (a document whose counters stand still cannot
/// be encoded): at 100 ticks a second, twenty ticks.
constexpr const char* kShortStatusWindowMs = "200";

using Headers = std::vector<std::pair<std::string, std::string>>;

/// A loopback port that was free a moment ago and that no other test takes meanwhile
/// (ReservePort).
int FreePort();

/// The result of a short run of the binary that ends by itself.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

/// Runs the binary with `args` (without the program name) and extra environment variables, and
/// waits at most `timeout` for it to end (it is killed otherwise and status stays -1).
RunResult Run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds timeout = Scaled(10s));

/// Runs another program (a peer such as promtool, curl or openssl; looked up in PATH when it has
/// no slash) the same way, its standard input read from `stdin_path`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdin_path = "/dev/null",
                     std::chrono::milliseconds timeout = Scaled(10s),
                     const std::map<std::string, std::string>& env = {});

/// How an agent is started, beyond its arguments and environment.
struct Launch {
  /// The program: the agent as built for release unless a test needs another build of it, or a
  /// peer (prometheus) watched and ended the same way.
  std::string binary = AgentBinary();
  /// Where standard output goes (a FIFO, say) instead of a temporary file; Stdout() and
  /// WaitForStdout() then see nothing.
  std::string stdout_path;
  /// A command that starts the program (such as "ip netns exec <name>"); it must end by
  /// executing it, so that the process stays the agent.
  std::vector<std::string> prefix;

  static Launch Binary(std::string path) {
    Launch launch;
    launch.binary = std::move(path);
    return launch;
  }
  static Launch StdoutTo(std::string path) {
    Launch launch;
    launch.stdout_path = std::move(path);
    return launch;
  }
  static Launch Through(std::vector<std::string> command) {
    Launch launch;
    launch.prefix = std::move(command);
    return launch;
  }
};

/// A running agent. Its standard output and standard error go to temporary files. The process is
/// killed, if still running, when the object goes away.
class Agent {
 public:
  /// Starts the binary with `args` and waits (Scaled(10s) at most) until `port` accepts
  /// connections on 127.0.0.1. With port 0 it does not wait.
  static std::unique_ptr<Agent> Start(const std::vector<std::string>& args, int port,
                                      const std::map<std::string, std::string>& env = {},
                                      const Launch& launch = {});
  /// Starts the binary on a free port with "-port <p>" added after `args`.
  static std::unique_ptr<Agent> StartOnFreePort(const std::vector<std::string>& args = {},
                                                const std::map<std::string, std::string>& env = {},
                                                const Launch& launch = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;
  /// Waits until standard output contains `needle`; false at the timeout.
  bool WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout = Scaled(5s)) const;
  bool WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout = Scaled(5s)) const;
  /// Waits until standard output holds `n` key-check lines in all. Every request that reaches a
  /// route prints one as its handler starts: a status request's window has begun by then.
  bool WaitForKeyChecks(std::size_t n, std::chrono::milliseconds timeout = Scaled(5s)) const;
  /// Waits until standard output holds `needle` at least `count` times; false at the timeout.
  /// Console lines are written by a thread of the agent's own, a moment after the answer.
  bool WaitForStdoutCount(std::string_view needle, std::size_t count,
                          std::chrono::milliseconds timeout = Scaled(5s)) const;
  /// Waits for the process to end: its exit status (128 + signal when killed), or nullopt.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Signal(int sig) const;

 private:
  Agent() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  bool reaped_ = false;
  std::string dir_;
};

/// One HTTP response as read from the wire.
struct HttpResponse {
  int status = 0;  // 0 when nothing (or no valid status line) arrived
  Headers headers;
  std::string body;
  std::string raw;
  /// The first value of a header, matched without regard to case; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

/// Cuts one complete response off the front of `data` (Content-Length, chunked, or up to the
/// close when `closed`); false while `data` holds no complete response yet.
bool TakeResponse(std::string& data, bool closed, bool head_request, HttpResponse& res);

/// Sends one request with "Connection: close" and reads the response until the server closes.
HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const Headers& headers = {}, std::chrono::milliseconds timeout = Scaled(10s));

/// Shorthand for a GET.
inline HttpResponse Get(int port, std::string_view target, const Headers& headers = {},
                        std::chrono::milliseconds timeout = Scaled(10s)) {
  return Request(port, "GET", target, headers, timeout);
}

/// A blocking TCP connection to 127.0.0.1:port (close-on-exec): its descriptor, or -1.
int ConnectLoopback(int port);

/// A raw client connection to 127.0.0.1:port for keep-alive, pipelining and malformed input.
class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  /// Sends all bytes; false when the connection failed.
  bool Send(std::string_view bytes);
  /// Reads one complete response (Content-Length, chunked or until close); status 0 at the
  /// timeout or on a closed connection.
  HttpResponse ReadResponse(std::chrono::milliseconds timeout = Scaled(10s),
                            bool head_request = false);
  /// True when the server closed the connection within the timeout (reads and drops data).
  bool WaitClosed(std::chrono::milliseconds timeout);
  void Close();
  /// Closes with a reset (linger on, no time) instead of an orderly end, so that an answer the
  /// server writes later fails with "connection reset by peer".
  void Reset();

 private:
  int fd_ = -1;
  std::string pending_;
};

/// How many times `needle` stands in `text`, without overlaps (console lines in the output).
std::size_t Count(const std::string& text, const std::string& needle);

/// The sockets process `pid` holds open, by its descriptor table.
std::size_t OpenSockets(pid_t pid);

/// True when process `pid` runs with a sanitizer's runtime (the sanitizer stages run this driver
/// against their own agents): sanitizers multiply the memory of what they watch.
bool RunsUnderSanitizer(pid_t pid);

/// Polls `condition` every 10 ms until it holds (true) or `bound` has passed (false).
template <class Condition>
bool WaitFor(Condition condition,
             std::chrono::milliseconds bound = Scaled(std::chrono::seconds(5))) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace orbisk::e2e
