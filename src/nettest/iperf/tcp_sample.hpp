#pragma once

#include <cstdint>
#include <string>

namespace orbisk::nettest::iperf {

/// What the kernel says about a sending TCP socket (TCP_INFO).
struct TcpSample {
  bool valid = false;
  std::uint32_t total_retransmits = 0;  // since the connection began
  std::uint64_t snd_cwnd = 0;           // congestion window, bytes
  std::uint64_t snd_wnd = 0;            // the peer's receive window, bytes (0 on old kernels)
  std::uint32_t rtt = 0;                // smoothed round-trip time, microseconds
  std::uint32_t rttvar = 0;
  std::uint32_t pmtu = 0;
};

/// Reads TCP_INFO of a connected socket; `valid` false when the kernel refuses.
TcpSample ReadTcpSample(int fd);

/// The socket's congestion control algorithm ("cubic"), empty when unknown.
std::string CongestionControl(int fd);

/// The socket's maximum segment size, 0 when unknown.
int MaxSegment(int fd);

/// The socket's send and receive buffer sizes as the kernel set them.
int SendBuffer(int fd);
int ReceiveBuffer(int fd);

}  // namespace orbisk::nettest::iperf
