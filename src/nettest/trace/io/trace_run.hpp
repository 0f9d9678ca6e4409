#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/generic/datagram_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/call_once.hpp"
#include "base/error.hpp"
#include "nettest/socket_address.hpp"
#include "nettest/trace/trace_book.hpp"
#include "nettest/trace/trace_request.hpp"

namespace orbisk::nettest::trace {

/// One path test on the I/O context: a datagram socket and a timer, no thread of its own.
/// Rounds of probes with hop limits 1, 2, ... go out once a second, paced within the round;
/// answers are read as they arrive, from the socket's error queue (ICMP errors) and from its
/// data (echo replies, UDP answers). All calls and the completion run on `executor`, which must
/// be the single-threaded I/O context or a strand of it.
class TraceRun : public std::enable_shared_from_this<TraceRun> {
 public:
  using Done = std::function<void(trace::TraceOutcome)>;

  struct Target {
    SocketAddress address;
    std::string asked;  // the host as the client wrote it, for the report
    int rounds = 5;
    trace::ProbeKind kind = trace::ProbeKind::kUdp;
    /// A probe unanswered this long is lost.
    std::chrono::milliseconds probe_timeout = trace::kProbeTimeout;
    /// The rounds start this far apart.
    std::chrono::milliseconds round_interval{1000};
  };

  TraceRun(boost::asio::any_io_executor executor, Target target);
  ~TraceRun();
  TraceRun(const TraceRun&) = delete;
  TraceRun& operator=(const TraceRun&) = delete;

  /// Creates and sets up the socket; the error names the failed call and the system's reason
  /// ("socket: operation not permitted").
  Error Open();
  /// Starts probing; `done` is called once, on the executor, with the report or a failure.
  void Run(Done done);
  /// Stops at once and closes the socket; `done` is not called any more.
  void Cancel();

 private:
  using Clock = std::chrono::steady_clock;

  void Tick();
  void ScheduleTick(Clock::time_point at);
  Error SendProbe(int ttl);
  void WaitReadable();
  void OnReadable();
  // Reads what both queues hold; false when it stopped at its bound with more waiting.
  bool Drain();
  bool ReadErrorQueue();
  bool ReadData();
  void Record(std::uint16_t number, const std::string& from, trace::Answer answer);
  void CheckSettled();
  orbisk::http::json::Value Report() const;
  void Finish(trace::TraceOutcome outcome);
  void Close();

  boost::asio::any_io_executor executor_;
  Target target_;
  trace::TraceBook book_;
  boost::asio::generic::datagram_protocol::socket socket_;
  boost::asio::steady_timer timer_;
  bool raw_ = false;           // a raw ICMP socket (CAP_NET_RAW) rather than a datagram one
  std::uint16_t echo_id_ = 0;  // the echo identifier a raw socket sends and expects
  base::CallOnce<void(trace::TraceOutcome)> done_;
  bool finished_ = false;
  bool waiting_ = false;  // a read wait is pending
  Clock::time_point start_;
  int round_ = 0;
  int next_ttl_ = 1;
  bool sending_done_ = false;
};

}  // namespace orbisk::nettest::trace
