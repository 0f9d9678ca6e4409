/*
 * Starts the agent or another program as a child process, watches its output and exit, and talks
 * HTTP to it over loopback. Programs go through Spawn(), which sends output to files in a
 * temporary directory that RunProgram() and Agent read back. Agent::Start() returns once the agent
 * holds its port, and the destructor kills an agent not yet reaped. Request() opens a Connection
 * for one exchange, while a Connection used directly keeps surplus bytes for the next response.
 * Its ReadResponse() gathers bytes until TakeResponse() can cut one complete response from the
 * front.
 */
#include "e2e/support/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "e2e/support/port_reservation.hpp"
#include "support/read_file.hpp"

extern char** environ;

namespace orbisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// mkdtemp writes the final name over the X's in place, hence the modifiable string. The caller
// removes the directory.
std::string MakeTempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "orbisk-e2e-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// Starts `program` (looked up in PATH when it has no slash) with `args` after its name.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& out_path,
            const std::string& err_path, const std::string& in_path = "/dev/null",
            const std::vector<std::string>& prefix = {}) {
  // Inherited variables that env also names are left out, so the child does not get two entries of
  // one name: with TZ in env, the inherited TZ is dropped and the given one appended.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // The pointers lead into env_strings, which must not grow from here on; the same holds for argv
  // and argv_strings below.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // The prefix comes first and is what gets started, with the program and its arguments as its own
  // arguments. The returned pid is the agent's just when the prefix replaces itself with the
  // program by exec.
  std::vector<std::string> argv_strings = prefix;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = -1;
  // The prefix's program is looked up in PATH ("ip"); a program with a slash is used as given.
  int rc = ::posix_spawnp(&pid, argv_strings.front().c_str(), &actions, nullptr, argv.data(),
                          envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number and does not report through errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  return pid;
}

// Follows the shell's convention for signals: a child ended by SIGKILL, signal 9, gives 137.
int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

bool ICaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative values other than EOF, which
    // a signed char can hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Parses a response head; returns false when `data` holds no complete head yet.
bool ParseHead(const std::string& data, HttpResponse& res, std::size_t& body_start) {
  std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  body_start = end + 4;
  std::string_view head(data.data(), end);
  std::size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code takes positions 9 to 11, so the line needs at least 12
  // characters. On anything else res.status stays as it was.
  if (status_line.size() >= 12 && status_line.substr(0, 5) == "HTTP/") {
    res.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  }
  // The head is parsed again from the start whenever more data has come, so headers of the
  // previous attempt must go.
  res.headers.clear();
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    // The head was cut before its final CRLF, so the last header line finds none; npos then means
    // "up to the end" and also ends the loop.
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    res.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return true;
}

// Decodes a chunked body; false while incomplete.
bool DecodeChunked(std::string_view data, std::string& body, std::size_t& consumed) {
  // Decoding starts over on each attempt, so the body of an incomplete one is dropped. For "3",
  // CRLF, "abc", CRLF, "0", CRLF, CRLF: the data starts at 3 and needs 3 + 3 + 2 = 8 bytes, the
  // zero chunk's line ends at 11, and consumed becomes 13.
  body.clear();
  std::size_t pos = 0;
  while (true) {
    std::size_t line_end = data.find("\r\n", pos);
    if (line_end == std::string_view::npos) return false;
    // strtoul stops at the first character that is no hex digit, so a chunk extension after ";" is
    // ignored.
    std::size_t size =
        std::strtoul(std::string(data.substr(pos, line_end - pos)).c_str(), nullptr, 16);
    pos = line_end + 2;
    if (size == 0) {
      // In a body without trailer fields this is the closing blank line.
      std::size_t trailer_end = data.find("\r\n", pos);
      if (trailer_end == std::string_view::npos) return false;
      consumed = trailer_end + 2;
      return true;
    }
    if (data.size() < pos + size + 2) return false;
    body.append(data.substr(pos, size));
    pos += size + 2;
  }
}

}  // namespace

// Returns a connected descriptor that the caller must close, or -1.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Cuts one response from the front of data. False means more bytes are needed and leaves data
// untouched, though res may be partly filled; on success, bytes of a following response remain in
// data.
bool TakeResponse(std::string& data, bool closed, bool head_request, HttpResponse& res) {
  std::size_t body_start = 0;
  if (!ParseHead(data, res, body_start)) return false;
  std::string length = res.Header("Content-Length");
  std::size_t consumed;
  // Must come before the length check: a response to HEAD and a 304 may carry a Content-Length
  // without a body, and waiting for those bytes would run into the timeout.
  if (head_request || res.status == 304 || res.status == 204) {
    consumed = body_start;
    res.body.clear();
  } else if (!length.empty()) {
    std::size_t n = std::strtoul(length.c_str(), nullptr, 10);
    if (data.size() < body_start + n) return false;
    res.body = data.substr(body_start, n);
    consumed = body_start + n;
  } else if (ICaseEqual(res.Header("Transfer-Encoding"), "chunked")) {
    std::size_t used = 0;
    if (!DecodeChunked(std::string_view(data).substr(body_start), res.body, used)) return false;
    consumed = body_start + used;
  } else {
    // With neither a length nor chunks, the end of the connection marks the end of the body.
    if (!closed) return false;
    res.body = data.substr(body_start);
    consumed = data.size();
  }
  // Copied before the erase, which removes the same bytes.
  res.raw = data.substr(0, consumed);
  data.erase(0, consumed);
  return true;
}

int FreePort() { return ReservePort(); }

RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              std::chrono::milliseconds timeout) {
  return RunProgram(AgentBinary(), args, "/dev/null", timeout, env);
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& stdin_path, std::chrono::milliseconds timeout,
                     const std::map<std::string, std::string>& env) {
  std::string dir = MakeTempDir();
  pid_t pid = Spawn(binary, args, env, dir + "/out", dir + "/err", stdin_path);
  RunResult result;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int wstatus = 0;
    pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      result.status = StatusOf(wstatus);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  result.out = testing::ReadWholeFile(dir + "/out");
  result.err = testing::ReadWholeFile(dir + "/err");
  std::filesystem::remove_all(dir);
  return result;
}

std::unique_ptr<Agent> Agent::Start(const std::vector<std::string>& args, int port,
                                    const std::map<std::string, std::string>& env,
                                    const Launch& launch) {
  // Created before anything below can throw, so the destructor then kills a spawned agent and
  // removes the directory.
  std::unique_ptr<Agent> agent(new Agent());
  agent->dir_ = MakeTempDir();
  agent->port_ = port;
  // With a stdout_path given, output goes there, while Stdout() and the waits built on it read
  // dir_ + "/out".
  const std::string out = launch.stdout_path.empty() ? agent->dir_ + "/out" : launch.stdout_path;
  agent->pid_ =
      Spawn(launch.binary, args, env, out, agent->dir_ + "/err", "/dev/null", launch.prefix);
  // Without a port there is nothing to connect to, so the agent is returned at once, perhaps
  // before it has finished starting.
  if (port == 0) return agent;
  const auto patience = Scaled(10s);
  const auto deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    // Connecting is not enough: the port must be held by this agent, not by another program.
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      if (ListensOn(agent->pid_, port)) return agent;
    }
    int wstatus = 0;
    // An agent that gave up early is reported at once, with its stderr, instead of after the full
    // wait. Setting reaped_ matters because the system may reuse the pid, and the destructor must
    // not signal a stranger.
    if (::waitpid(agent->pid_, &wstatus, WNOHANG) == agent->pid_) {
      agent->reaped_ = true;
      throw std::runtime_error("agent exited during start-up: " + agent->Stderr());
    }
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("agent did not listen within " + std::to_string(patience.count()) +
                           " ms");
}

std::unique_ptr<Agent> Agent::StartOnFreePort(const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env,
                                              const Launch& launch) {
  // Tries up to four ports, attempts 0 to 3, and lets the last failure through.
  for (int attempt = 0;; ++attempt) {
    int port = FreePort();
    // Copied anew for each attempt, so that -port options do not pile up.
    std::vector<std::string> all = args;
    all.push_back("-port");
    all.push_back(std::to_string(port));
    try {
      return Start(all, port, env, launch);
    } catch (const std::exception&) {
      if (attempt >= 3) throw;  // another process may have taken the port in between
    }
  }
}

Agent::~Agent() {
  // SIGKILL gives the agent no chance to shut down in order; a test of that sends Signal() and
  // uses WaitExit() first.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int wstatus;
    ::waitpid(pid_, &wstatus, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string Agent::Stdout() const { return testing::ReadWholeFile(dir_ + "/out"); }
std::string Agent::Stderr() const { return testing::ReadWholeFile(dir_ + "/err"); }

// Reads the whole file anew on each round, and at least once, so text printed before the call
// counts and a timeout of zero is a plain check.
bool Agent::WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  do {
    if (Stdout().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  } while (Clock::now() < deadline);
  return false;
}

bool Agent::WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  do {
    if (Stderr().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  } while (Clock::now() < deadline);
  return false;
}

// Counts from the agent's start; to wait for a further check, pass the number already seen plus
// one.
bool Agent::WaitForKeyChecks(std::size_t n, std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  do {
    // The last label of the line, the same whichever check printed it.
    if (Count(Stdout(), "配置密钥: [") >= n) return true;
    std::this_thread::sleep_for(5ms);
  } while (Clock::now() < deadline);
  return false;
}

bool Agent::WaitForStdoutCount(std::string_view needle, std::size_t count,
                               std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  do {
    if (Count(Stdout(), std::string(needle)) >= count) return true;
    std::this_thread::sleep_for(5ms);
  } while (Clock::now() < deadline);
  return false;
}

// An empty result means the agent was still running at the timeout. The exit status can be
// collected once: a later call finds no child and ends empty at its timeout.
std::optional<int> Agent::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      reaped_ = true;
      return StatusOf(wstatus);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// For use while the agent has not been reaped; afterwards the pid may belong to another process.
void Agent::Signal(int sig) const { ::kill(pid_, sig); }

// Gives the first match in any letter case. A missing header and an empty one both give "";
// HasHeader() tells them apart.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ICaseEqual(k, name)) return v;
  }
  return "";
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ICaseEqual(k, name)) return true;
  }
  return false;
}

// "Connection: close" makes the server end the connection, so even a body without a stated length
// finds its end. An empty HttpResponse stands for a failed connect, send or read.
HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const Headers& headers, std::chrono::milliseconds timeout) {
  Connection conn(port);
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  req += "Host: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  if (!conn.Send(req)) return {};
  return conn.ReadResponse(timeout, method == "HEAD");
}

Connection::Connection(int port) : fd_(ConnectLoopback(port)) {}

Connection::~Connection() { Close(); }

void Connection::Reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close() drop unsent data and send a reset instead of the
  // normal end of stream.
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

void Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the connection closed, so that the destructor or a second Close() does not close a
  // number that may since belong to another descriptor.
  fd_ = -1;
}

bool Connection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a connection closed by the agent a false result instead of a SIGPIPE that
    // ends the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Looks at pending_ before reading, so a second response that came along with the first is
// returned without waiting. It gives an empty HttpResponse at the timeout or when the connection
// ends too early.
HttpResponse Connection::ReadResponse(std::chrono::milliseconds timeout, bool head_request) {
  HttpResponse res;
  auto deadline = Clock::now() + timeout;
  bool closed = false;
  while (true) {
    if (TakeResponse(pending_, closed, head_request, res)) return res;
    if (closed || fd_ < 0) return {};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // An error counts as a close too. The next round tries once more to take a response, now
      // accepting a body that ends with the connection, before giving up.
      closed = true;
      continue;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

// Discards what still arrives instead of adding it to pending_, so read wanted responses first. A
// reset counts as closed, and so does a connection that was not open.
bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
  }
  return true;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle must not be empty, because the
// search moves on by its length.
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Looks for the runtime among the files mapped into the process, so it shows when loaded as a
// shared library and not when linked in statically.
bool RunsUnderSanitizer(pid_t pid) {
  const std::string maps = testing::ReadWholeFile("/proc/" + std::to_string(pid) + "/maps");
  for (const char* runtime : {"libasan", "libtsan", "libubsan", "liblsan"}) {
    if (maps.find(runtime) != std::string::npos) return true;
  }
  return false;
}

// Counts the entries in the process's descriptor directory that link to "socket:" and an inode.
// One that closes between listing and reading its link gives an empty target and is not counted,
// and a process that is gone gives 0.
std::size_t OpenSockets(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (target.rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

}  // namespace orbisk::e2e
