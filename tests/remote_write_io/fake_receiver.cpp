/*
 * Answers HTTP requests on a thread of its own, one connection at a time: Serve accepts, Handle
 * alternates Read with the write of the fixed answer, and the next client waits in the backlog
 * until Handle returns. The recorded requests are shared with the test's thread under the mutex.
 * Waits for input are polls of 50 ms, so the destructor's stop flag is soon noticed, even on an
 * idle kept connection.
 */
#include "remote_write_io/fake_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "e2e/support/port_reservation.hpp"

namespace orbisk::testing {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FakeReceiver::FakeReceiver(std::string answer, bool keep_open)
    : answer_(std::move(answer)), keep_open_(keep_open) {
  port_ = e2e::ReservePort();
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    ::close(listener_);
    // A constructor that throws gets no destructor call, so the listener is closed by hand just
    // above.
    throw std::runtime_error("the fake receiver cannot listen");
  }
  // Started last, because Serve uses the listener at once.
  thread_ = std::thread([this] { Serve(); });
}

FakeReceiver::~FakeReceiver() {
  stop_ = true;
  // Joined before anything is closed: until then the thread may still poll the listener or add to
  // the held connections.
  thread_.join();
  ::close(listener_);
  for (int fd : held_) ::close(fd);
}

std::vector<FakeReceiver::Request> FakeReceiver::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FakeReceiver::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      ++connections_;
      Handle(fd);
    }
  }
}

void FakeReceiver::Handle(int fd) {
  for (;;) {
    Request request;
    if (!Read(fd, request)) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      if (answer_.empty()) {
        // Kept open instead of closed, so that the client meets silence and not an end of stream;
        // the destructor closes it.
        held_.push_back(fd);
        return;
      }
    }
    for (std::size_t sent = 0; sent < answer_.size();) {
      // A write may take only part of the answer, so the rest is sent from where it stopped.
      const ssize_t n = ::write(fd, answer_.data() + sent, answer_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (!keep_open_) break;
  }
  ::close(fd);
}

bool FakeReceiver::Read(int fd, Request& request) {
  // Reads for at most 5 s: the client under test sends at once. A kept connection waits for
  // its next request until the client closes it or the receiver ends.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string data;
  std::size_t head_end = std::string::npos, length = 0;
  while ((data.empty() && keep_open_) || std::chrono::steady_clock::now() < deadline) {
    if (stop_) break;
    // The head, its 4 bytes of blank line and the body are in: with the head ending at 60 and a
    // Content-Length of 4, that is 68 bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    if (data.empty()) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    data.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::size_t line_end = data.find("\r\n");
      const std::string first = data.substr(0, line_end);
      request.method = first.substr(0, first.find(' '));
      // Between the first and the last space: in "POST /a HTTP/1.1" these are at 4 and 7, which
      // gives the 2 characters "/a".
      request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      for (std::size_t at = line_end + 2; at < head_end;) {
        const std::size_t end = data.find("\r\n", at);
        const std::string line = data.substr(at, end - at);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[Lower(line.substr(0, colon))] = value;
        at = end + 2;
      }
      if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        length = std::stoul(it->second);
      }
    }
  }
  // A request cut short is still recorded with what arrived.
  if (data.empty()) return false;
  if (head_end != std::string::npos) request.body = data.substr(head_end + 4, length);
  return true;
}

}  // namespace orbisk::testing
