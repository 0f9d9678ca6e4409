#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace orbisk::e2e {

/// An iperf3 server on 127.0.0.1 that plays a script instead of keeping to the protocol, for the
/// agent's answers to a broken or hostile server. It serves one test after the other on a thread
/// of its own until it goes away; every wait of it is bounded. Its streams are never read: the
/// agent's writes simply wait until its test ends.
class FakeIperf3Server {
 public:
  struct Script {
    /// Once the streams are connected, CREATE_STREAMS is sent again this many times, and the
    /// test goes no further: the server accepts whatever connects until the agent closes the
    /// control connection.
    int repeated_create_streams = 0;
    /// The JSON text the server sends as its results in EXCHANGE_RESULTS.
    std::string results;
  };

  /// Listens on a free loopback port; null, with the reason in `error`, when it cannot.
  static std::unique_ptr<FakeIperf3Server> Start(Script script, std::string& error);
  ~FakeIperf3Server();
  FakeIperf3Server(const FakeIperf3Server&) = delete;
  FakeIperf3Server& operator=(const FakeIperf3Server&) = delete;

  int port() const { return port_; }
  /// The connections accepted so far, control connections and streams together.
  int accepted() const { return accepted_.load(); }
  /// The tests that have come to their end here (the last connection of each accepted).
  int finished() const { return finished_.load(); }

 private:
  FakeIperf3Server() = default;
  void Serve();
  void Session(int control);
  int Accept(int timeout_ms);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orbisk::e2e
