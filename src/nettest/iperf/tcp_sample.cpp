/*
 * Reads figures about a TCP socket from the kernel through getsockopt. A refused call is not
 * reported as an error but as an invalid sample, an empty string or 0.
 */
#include "nettest/iperf/tcp_sample.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace orbisk::nettest::iperf {
namespace {

int IntOption(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, level, name, &value, &size) != 0) return 0;
  return value;
}

}  // namespace

TcpSample ReadTcpSample(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  TcpSample sample;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return sample;
  sample.valid = true;
  sample.total_retransmits = info.tcpi_total_retrans;
  // The kernel counts this window in segments: 10 segments of 1448 bytes give 14480. Widening
  // first keeps the product from overflowing 32 bits.
  sample.snd_cwnd = std::uint64_t{info.tcpi_snd_cwnd} * info.tcpi_snd_mss;
  // Kernels before 5.4 fill less of the structure; the window is then unknown.
  if (size >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
    sample.snd_wnd = info.tcpi_snd_wnd;
  }
  sample.rtt = info.tcpi_rtt;
  sample.rttvar = info.tcpi_rttvar;
  sample.pmtu = info.tcpi_pmtu;
  return sample;
}

std::string CongestionControl(int fd) {
  char name[32] = {};
  // One byte is held back so the zeroed array stays terminated; strnlen below then cuts the name
  // at its first NUL.
  socklen_t size = sizeof name - 1;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &size) != 0) return "";
  return std::string(name, ::strnlen(name, size));
}

int MaxSegment(int fd) { return IntOption(fd, IPPROTO_TCP, TCP_MAXSEG); }
int SendBuffer(int fd) { return IntOption(fd, SOL_SOCKET, SO_SNDBUF); }
int ReceiveBuffer(int fd) { return IntOption(fd, SOL_SOCKET, SO_RCVBUF); }

}  // namespace orbisk::nettest::iperf
