/*
 * Plays the server side of an iperf3 test on loopback, on a thread of its own, so that tests can
 * feed the agent scripted answers. Start() opens the listener and launches Serve(), which takes
 * one control connection at a time and hands it to Session(). Session() walks through the protocol
 * states and then either repeats the stream request or sends the scripted results. The test's
 * thread sees progress through the atomic counters, and the destructor stops the server through
 * stop_.
 */
#include "e2e/support/fake_iperf3_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/time_scale.hpp"

namespace orbisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The iperf3 states this server sends or waits for.
constexpr char kTestStart = 1;
constexpr char kTestRunning = 2;
constexpr char kTestEnd = 4;
constexpr char kParamExchange = 9;
constexpr char kCreateStreams = 10;
constexpr char kExchangeResults = 13;
constexpr char kDisplayResults = 14;
// The number of bytes a client sends first on the control connection and on its streams.
constexpr std::size_t kCookieSize = 37;

// Stops at 0 because poll() takes a negative timeout as "wait forever".
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads exactly `n` bytes before `deadline`; false on a close, an error or the deadline.
bool ReadExactly(int fd, std::size_t n, std::string& out, Clock::time_point deadline) {
  // Sized up front so that recv can write straight into it; after a failure it holds what arrived,
  // padded with NULs.
  out.assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool Send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error here; otherwise SIGPIPE would end the
    // test process.
    const ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

bool SendState(int fd, char state) { return Send(fd, std::string_view(&state, 1)); }

// A JSON message: its length in four bytes, big-endian, then the text; read back the same way.
bool SendMessage(int fd, const std::string& json) {
  // A text of 300 bytes is announced as 00 00 01 2C.
  const auto n = static_cast<std::uint32_t>(json.size());
  const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
  return Send(fd, std::string_view(length, 4)) && Send(fd, json);
}

bool ReadMessage(int fd, std::string& json, Clock::time_point deadline) {
  std::string length;
  if (!ReadExactly(fd, 4, length, deadline)) return false;
  std::uint32_t n = 0;
  // The cast matters where char is signed: a byte of 0x80 or more would extend its sign over the
  // bytes already gathered.
  for (char c : length) n = (n << 8) | static_cast<unsigned char>(c);
  // The length is checked against 1 MiB before ReadExactly() allocates that much.
  return n <= (1u << 20) && ReadExactly(fd, n, json, deadline);
}

// The "parallel" member of the client's parameters; 1 when it is missing.
int Parallel(const std::string& params) {
  const std::size_t at = params.find("\"parallel\":");
  // 11 is the length of the searched text, so atoi starts right after the colon; "parallel":4
  // gives 4.
  return at == std::string::npos ? 1 : std::atoi(params.c_str() + at + 11);
}

// Waits until the peer closes `fd` (end of stream or an error); false at the deadline.
bool ClosedBy(int fd, Clock::time_point deadline) {
  // Arriving data ends the wait as well, with false, after up to 256 bytes of it are discarded.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
  char sink[256];
  return ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0;
}

}  // namespace

std::unique_ptr<FakeIperf3Server> FakeIperf3Server::Start(Script script, std::string& error) {
  std::unique_ptr<FakeIperf3Server> server(new FakeIperf3Server());
  server->script_ = std::move(script);
  server->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (server->listener_ < 0 ||
      ::bind(server->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server->listener_, 512) != 0 ||
      ::getsockname(server->listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = std::string("fake iperf3 server: ") + std::strerror(errno);
    return nullptr;
  }
  server->port_ = ntohs(address.sin_port);
  // Started last: the thread reads script_ and listener_ without a lock, so they must be set by
  // now. The raw pointer holds because the destructor joins the thread.
  server->thread_ = std::thread([s = server.get()] { s->Serve(); });
  return server;
}

FakeIperf3Server::~FakeIperf3Server() {
  // The flag has to be set before the join, and the listener closed after it, since the thread may
  // still be polling that descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

// Returns -1 when nobody connects in time; a timeout of 0 takes just a connection that is already
// waiting.
int FakeIperf3Server::Accept(int timeout_ms) {
  pollfd p{listener_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ++accepted_;
  return fd;
}

void FakeIperf3Server::Serve() {
  while (!stop_) {
    // Short waits let an idle server notice stop_ within about 50 ms.
    const int control = Accept(50);
    if (control < 0) continue;
    Session(control);
    ::close(control);
    // Raised after Session() has returned, so by then accepted() includes the connections of that
    // test.
    ++finished_;
  }
}

void FakeIperf3Server::Session(int control) {
  // One deadline covers the whole exchange instead of starting anew for each step.
  const auto deadline = Clock::now() + testing::Scaled(60s);
  std::vector<int> streams;
  auto close_streams = [&streams] {
    for (int fd : streams) ::close(fd);
  };
  std::string cookie, params, ignored;
  if (!ReadExactly(control, kCookieSize, cookie, deadline) || !SendState(control, kParamExchange) ||
      !ReadMessage(control, params, deadline) || !SendState(control, kCreateStreams)) {
    return;
  }
  for (int i = 0, n = Parallel(params); i < n; ++i) {
    const int stream = Accept(RemainingMs(deadline));
    if (stream < 0) break;
    // Stored before its cookie is read, so that close_streams() also closes a stream whose cookie
    // fails to come.
    streams.push_back(stream);
    if (!ReadExactly(stream, kCookieSize, ignored, deadline)) break;
  }

  if (script_.repeated_create_streams > 0) {
    for (int i = 0; i < script_.repeated_create_streams; ++i) SendState(control, kCreateStreams);
    // Whatever connects meanwhile is counted, until the agent gives the test up, and for a
    // moment after that.
    while (!stop_ && !ClosedBy(control, Clock::now() + 10ms) && Clock::now() < deadline) {
      const int more = Accept(0);
      if (more >= 0) streams.push_back(more);
    }
    // Goes on until 200 ms pass without a new connection, which catches those still on their way
    // when the control connection closed.
    for (int more; (more = Accept(200)) >= 0;) streams.push_back(more);
    close_streams();
    return;
  }

  std::string state, results;
  // The chain stops at the first step that fails or at an unexpected state, and the streams are
  // closed either way.
  if (SendState(control, kTestStart) && SendState(control, kTestRunning) &&
      ReadExactly(control, 1, state, deadline) && state[0] == kTestEnd &&
      SendState(control, kExchangeResults) && ReadMessage(control, results, deadline) &&
      SendMessage(control, script_.results) && SendState(control, kDisplayResults)) {
    ClosedBy(control, Clock::now() + testing::Scaled(5s));  // after IPERF_DONE
  }
  close_streams();
}

}  // namespace orbisk::e2e
