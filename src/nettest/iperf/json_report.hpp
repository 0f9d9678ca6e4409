#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/json.hpp"
#include "nettest/iperf/control_protocol.hpp"
#include "nettest/iperf/iperf_request.hpp"
#include "nettest/iperf/tcp_sample.hpp"

namespace orbisk::nettest::iperf {

/// One stream's connection, as the start of the report names it.
struct StreamEnds {
  int socket = -1;
  std::string local_host;
  int local_port = 0;
  std::string remote_host;
  int remote_port = 0;
};

/// What is known when the streams are connected.
struct RunSetup {
  Iperf3Request request;
  std::vector<StreamEnds> streams;
  std::string version;      // this client's name and version
  std::string system_info;  // uname: system, node, release, version, machine
  std::int64_t timesecs = 0;
  std::string cookie;  // without its NUL
  int tcp_mss_default = 0;
  int sndbuf_actual = 0;
  int rcvbuf_actual = 0;
};

/// One stream at one moment: bytes moved so far and, for a sending stream, the kernel's view.
struct StreamSample {
  std::uint64_t bytes = 0;
  TcpSample tcp;
};

/// This process's CPU use over the test, in percent of one CPU.
struct CpuUse {
  double total = 0;
  double user = 0;
  double system = 0;
};

/// Which end of the streams this host is: the sender, or (reversed) the receiver.
enum class Side { kSender, kReceiver };

/// Builds the JSON document that `iperf3 -c HOST -J` prints for the same test: `start`,
/// `intervals` and `end`, with the same member names, order and units.
class JsonReport {
 public:
  explicit JsonReport(RunSetup setup);

  /// Adds the interval from `start` to `end` (seconds since the test began), given each stream's
  /// totals at its end; returns the interval as it stands in `intervals`.
  const http::json::Value& AddInterval(double start, double end,
                                       const std::vector<StreamSample>& totals);

  /// Closes the test after `seconds` with each stream's totals, this side's CPU and the
  /// server's results; returns the `end` object.
  const http::json::Value& End(double seconds, const std::vector<StreamSample>& totals, CpuUse cpu,
                               std::string congestion, const SideResults& server);

  /// Our own results for the server, at the end.
  static SideResults OurResults(Side side, double seconds, const std::vector<StreamSample>& totals,
                                CpuUse cpu, std::string congestion);

  /// The whole document; `end` is null until End.
  http::json::Value Document() const;

 private:
  struct SenderStats {
    std::uint64_t max_cwnd = 0;
    std::uint64_t max_wnd = 0;
    std::uint32_t max_rtt = 0;
    std::uint32_t min_rtt = 0;
    std::uint64_t rtt_sum = 0;
    std::uint64_t rtt_count = 0;
  };

  bool sending() const { return !setup_.request.reverse; }

  RunSetup setup_;
  http::json::Array intervals_;
  http::json::Value end_;
  std::vector<StreamSample> previous_;
  std::vector<SenderStats> sender_stats_;
};

}  // namespace orbisk::nettest::iperf
