#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/call_once.hpp"
#include "nettest/iperf/control_protocol.hpp"
#include "nettest/iperf/iperf_request.hpp"
#include "nettest/iperf/json_report.hpp"
#include "nettest/socket_address.hpp"

namespace orbisk::nettest::iperf {

/// One throughput test against an iperf3 server, as an iperf3 client speaks it, on the I/O
/// context: a control connection and one TCP connection per stream, no thread of its own. The
/// streams send (or, reversed, receive) as fast as TCP lets them; a timer closes an interval each
/// second and ends the test after its time. All calls and callbacks run on `executor`, which must
/// be the single-threaded I/O context or a strand of it.
class IperfRun : public std::enable_shared_from_this<IperfRun> {
 public:
  using Interval = std::function<void(const orbisk::http::json::Value&)>;
  using Done = std::function<void(iperf::Iperf3Outcome)>;

  /// `second`: the length of each of the test's seconds (one second but in tests).
  IperfRun(boost::asio::any_io_executor executor, SocketAddress address,
           iperf::Iperf3Request request,
           std::chrono::milliseconds second = std::chrono::seconds(1));
  IperfRun(const IperfRun&) = delete;
  IperfRun& operator=(const IperfRun&) = delete;

  /// Starts the test; `interval` is called as each second ends, `done` once at the end.
  void Run(Interval interval, Done done);
  /// Ends the test at once, telling the server that the client is gone, and closes every
  /// socket; `done` is called with `outcome` unless the outcome is kCancelled.
  void Stop(iperf::Iperf3Outcome outcome);

 private:
  using Clock = std::chrono::steady_clock;
  using tcp = boost::asio::ip::tcp;

  // What the control loop does after a state: read the next one, or stop (the test ended, or
  // failed and said so).
  enum class Next { kReadState, kStop };

  // The control connection: connects, sends the cookie, then reads state after state and answers
  // each in its function below; a lost connection or a state out of turn fails the test.
  boost::asio::awaitable<void> Control();
  void LostControl(const boost::system::error_code& ec);
  boost::asio::awaitable<Next> OnState(signed char state, boost::system::error_code& ec);
  boost::asio::awaitable<Next> SendParameters(boost::system::error_code& ec);   // PARAM_EXCHANGE
  boost::asio::awaitable<Next> CreateStreams();                                 // CREATE_STREAMS
  void StartStreams();                                                          // TEST_RUNNING
  boost::asio::awaitable<Next> ExchangeResults(boost::system::error_code& ec);  // EXCHANGE_RESULTS
  boost::asio::awaitable<Next> DisplayResults(boost::system::error_code& ec);   // DISPLAY_RESULTS
  boost::asio::awaitable<void> ServerError();                                   // SERVER_ERROR
  std::string CongestionOfFirstStream() const;
  boost::asio::awaitable<Error> ConnectStreams();
  boost::asio::awaitable<void> Send(std::size_t index);
  boost::asio::awaitable<void> Receive(std::size_t index);
  boost::asio::awaitable<void> Tick();
  Error Connect(tcp::socket& socket);
  std::vector<iperf::StreamSample> Totals() const;
  iperf::CpuUse CpuSinceStart() const;
  void Fail(iperf::Iperf3Outcome::Kind kind, std::string error);
  void Close();

  boost::asio::any_io_executor executor_;
  SocketAddress address_;
  iperf::Iperf3Request request_;
  std::chrono::milliseconds second_;
  std::string cookie_;
  std::string where_;  // the server's address and port, for messages
  tcp::socket control_;
  std::vector<std::unique_ptr<tcp::socket>> streams_;
  std::vector<std::uint64_t> bytes_;
  boost::asio::steady_timer ticker_;
  std::optional<iperf::JsonReport> report_;
  std::vector<iperf::StreamSample> final_totals_;
  iperf::SideResults server_results_;
  double seconds_ = 0;  // how long the streams ran
  iperf::CpuUse cpu_;
  Interval interval_;
  base::CallOnce<void(Iperf3Outcome)> done_;
  bool running_ = false;  // streams move data and count it
  bool finished_ = false;
  bool test_end_sent_ = false;
  Clock::time_point start_;
  long cpu_start_us_[2] = {0, 0};  // user, system
};

}  // namespace orbisk::nettest::iperf
