#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbisk::testing {

/// A write endpoint of the test's own on a loopback port: it reads each request (head and
/// Content-Length body), records it, and answers every one with the same bytes, or never
/// answers at all (a receiver that accepts and stalls). After an answer it closes the
/// connection, or, kept open, reads the next request on it. Ends with the object.
class FakeReceiver {
 public:
  struct Request {
    std::string method, target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  /// Answers with `answer`, a whole HTTP response; an empty one means: never answer.
  explicit FakeReceiver(std::string answer, bool keep_open = false);
  ~FakeReceiver();
  FakeReceiver(const FakeReceiver&) = delete;
  FakeReceiver& operator=(const FakeReceiver&) = delete;

  int port() const { return port_; }
  std::vector<Request> requests() const;
  /// The connections accepted so far.
  int connections() const { return connections_; }

 private:
  void Serve();
  void Handle(int fd);
  // One request read from `fd`; false when the client closed the connection first.
  bool Read(int fd, Request& request);

  std::string answer_;
  bool keep_open_ = false;
  std::atomic<int> connections_{0};
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<int> held_;  // the connections left unanswered
  std::thread thread_;
};

}  // namespace orbisk::testing
