#include "nettest/trace/io/trace_run.hpp"

#include <errno.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <vector>

#include "nettest/trace/mtr_report.hpp"
#include "nettest/trace/probe_packets.hpp"

namespace orbisk::nettest::trace {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using trace::TraceOutcome;

// Probes of one round are spread out rather than sent in a burst: routers limit the ICMP errors
// they send to one sender (a burst of six, then one a second on Linux), and a round's probes
// past the destination, sent before its answer is back, would spend that allowance.
constexpr auto kProbeSpacing = 30ms;
// Messages read per wake-up, so that a flood aimed at the socket cannot hold the I/O thread.
constexpr int kReadBatch = 64;
constexpr std::size_t kReadBytes = 512;

// The raw socket's filter (linux/icmp.h, whose other declarations clash with glibc's): a set
// bit blocks that ICMP type.
constexpr int kIcmpFilter = 1;
struct IcmpFilter {
  std::uint32_t blocked;
};

std::uint16_t NextEchoId() {
  static std::atomic<std::uint16_t> counter{0};
  return static_cast<std::uint16_t>(::getpid() ^ (counter.fetch_add(1) << 8));
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Takes the pending error that the kernel sets on every ICMP error it queues: left there, it
// would make the next send fail with it instead of sending.
void ClearPendingError(int fd) {
  int pending = 0;
  socklen_t length = sizeof pending;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
}

int IcmpProtocol(int family) {
  return family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
}

}  // namespace

TraceRun::TraceRun(asio::any_io_executor executor, Target target)
    : executor_(executor),
      target_(std::move(target)),
      book_(target_.rounds, target_.probe_timeout),
      socket_(executor),
      timer_(executor) {}

TraceRun::~TraceRun() = default;

Error TraceRun::Open() {
  const int family = target_.address.family();
  const bool icmp = target_.kind == trace::ProbeKind::kIcmp;
  const int protocol = icmp ? IcmpProtocol(family) : IPPROTO_UDP;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0 && icmp && (errno == EACCES || errno == EPERM)) {
    // Datagram ICMP sockets are for the groups in net.ipv4.ping_group_range; a raw socket
    // needs CAP_NET_RAW instead.
    fd = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    raw_ = fd >= 0;
  }
  if (fd < 0) return Error::FromErrno("socket", "", errno);

  boost::system::error_code ec;
  socket_.assign(asio::generic::datagram_protocol(family, protocol), fd, ec);
  if (ec) {
    ::close(fd);
    return Error::FromErrno("socket", "", ec.value());
  }
  const int on = 1;
  const bool v6 = family == AF_INET6;
  if (::setsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_RECVERR : IP_RECVERR, &on,
                   sizeof on) != 0) {
    return Error::FromErrno("setsockopt", "", errno);
  }
  if (raw_) {
    echo_id_ = NextEchoId();
    // A raw socket sees every ICMP message the host receives: let only echo replies through
    // (errors about its own probes still reach its error queue).
    int rc;
    if (v6) {
      icmp6_filter filter;
      ICMP6_FILTER_SETBLOCKALL(&filter);
      ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
      rc = ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    } else {
      IcmpFilter filter{~(std::uint32_t{1} << 0)};  // type 0: echo reply
      rc = ::setsockopt(fd, SOL_RAW, kIcmpFilter, &filter, sizeof filter);
    }
    if (rc != 0) return Error::FromErrno("setsockopt", "", errno);
  }
  return {};
}

void TraceRun::Run(Done done) {
  done_ = std::move(done);
  start_ = Clock::now();
  WaitReadable();
  asio::post(executor_, [self = shared_from_this()] { self->Tick(); });
}

void TraceRun::Cancel() {
  done_.Drop();
  finished_ = true;
  Close();
}

void TraceRun::Close() {
  timer_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TraceRun::ScheduleTick(Clock::time_point at) {
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Tick();
  });
}

void TraceRun::Tick() {
  if (finished_) return;
  OnReadable();  // also collects answers that a missed wake-up would leave in the queues
  if (finished_) return;
  const auto now = Clock::now();
  if (sending_done_) {
    // The last probe's time is up: whatever has not answered is lost.
    Finish({TraceOutcome::Kind::kReport, {}, Report()});
    return;
  }
  if (next_ttl_ <= book_.Limit()) {
    if (Error err = SendProbe(next_ttl_++)) {
      Finish({TraceOutcome::Kind::kFailed, err.message(), {}});
      return;
    }
    ScheduleTick(now + kProbeSpacing);
    return;
  }
  ++round_;
  if (round_ < target_.rounds) {
    next_ttl_ = 1;
    ScheduleTick(start_ + round_ * target_.round_interval);
    return;
  }
  sending_done_ = true;
  ScheduleTick(now + target_.probe_timeout);
  CheckSettled();
}

Error TraceRun::SendProbe(int ttl) {
  const std::optional<std::uint16_t> number = book_.Sent(ttl, Clock::now());
  if (!number) return {};
  const int fd = socket_.native_handle();
  const int family = target_.address.family();
  const bool v6 = family == AF_INET6;
  if (::setsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_UNICAST_HOPS : IP_TTL, &ttl,
                   sizeof ttl) != 0) {
    return Error::FromErrno("setsockopt", "", errno);
  }
  SocketAddress to = target_.address;
  std::vector<std::uint8_t> packet;
  if (target_.kind == trace::ProbeKind::kUdp) {
    to.set_port(static_cast<std::uint16_t>(trace::kFirstProbePort + *number));
    packet.assign(trace::ProbePayloadSize(family), 0);
  } else {
    to.set_port(0);
    packet = trace::EchoRequest(family, echo_id_, *number);
  }
  int failure = 0;
  // A second try covers an ICMP error that arrived between clearing and sending.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ClearPendingError(fd);
    if (::sendto(fd, packet.data(), packet.size(), 0, to.get(), to.size) >= 0) return {};
    failure = errno;
    if (failure == EAGAIN || failure == ENOBUFS) return {};  // dropped here: counts as lost
  }
  return Error::FromErrno("sendto", to.Text(), failure);
}

void TraceRun::WaitReadable() {
  if (waiting_ || finished_) return;
  waiting_ = true;
  // An ICMP error queued on the socket wakes a read wait too (EPOLLERR).
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       self->waiting_ = false;
                       if (!ec) self->OnReadable();
                     });
}

void TraceRun::OnReadable() {
  if (finished_) return;
  const bool emptied = Drain();
  if (finished_) return;
  if (emptied) {
    WaitReadable();
  } else {
    asio::post(executor_, [self = shared_from_this()] { self->OnReadable(); });
  }
}

bool TraceRun::Drain() { return ReadErrorQueue() && !finished_ && ReadData(); }

bool TraceRun::ReadErrorQueue() {
  const int fd = socket_.native_handle();
  const int family = target_.address.family();
  for (int i = 0; i < kReadBatch && !finished_; ++i) {
    std::array<std::uint8_t, kReadBytes> data;
    alignas(cmsghdr) std::array<char, kReadBytes> control;
    sockaddr_storage name{};
    iovec iov{data.data(), data.size()};
    msghdr message{};
    message.msg_name = &name;
    message.msg_namelen = sizeof name;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;  // empty (or closed)
    }
    std::optional<trace::QueuedError> error = trace::ParseQueuedError(message);
    if (!error || !error->offender) continue;  // a local error: no hop to credit
    std::optional<std::uint16_t> number;
    if (target_.kind == trace::ProbeKind::kUdp) {
      if (error->destination && error->destination->SameHost(target_.address) &&
          error->destination->port() >= trace::kFirstProbePort) {
        number = static_cast<std::uint16_t>(error->destination->port() - trace::kFirstProbePort);
      }
    } else {
      number = trace::QuotedEchoSequence(
          std::span<const std::uint8_t>(data.data(), static_cast<std::size_t>(n)), family,
          raw_ ? std::optional<std::uint16_t>(echo_id_) : std::nullopt);
    }
    if (number) Record(*number, error->offender->Text(), error->answer);
  }
  return false;
}

bool TraceRun::ReadData() {
  const int fd = socket_.native_handle();
  const int family = target_.address.family();
  for (int i = 0; i < kReadBatch && !finished_; ++i) {
    std::array<std::uint8_t, kReadBytes> data;
    sockaddr_storage name{};
    socklen_t name_length = sizeof name;
    const ssize_t n = ::recvfrom(fd, data.data(), data.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&name), &name_length);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EBADF) return true;
      continue;  // the pending error of a queued ICMP error comes out here once
    }
    std::optional<SocketAddress> from =
        SocketAddress::From(reinterpret_cast<const sockaddr*>(&name), name_length);
    if (!from) continue;
    std::optional<std::uint16_t> number;
    if (target_.kind == trace::ProbeKind::kUdp) {
      // A service listening on the probed port answered: the probe arrived.
      if (from->SameHost(target_.address) && from->port() >= trace::kFirstProbePort) {
        number = static_cast<std::uint16_t>(from->port() - trace::kFirstProbePort);
      }
    } else {
      const bool with_ip_header = raw_ && family == AF_INET;
      number = trace::EchoReplySequence(
          std::span<const std::uint8_t>(data.data(), static_cast<std::size_t>(n)), family,
          with_ip_header, raw_ ? std::optional<std::uint16_t>(echo_id_) : std::nullopt);
    }
    if (number) Record(*number, from->Text(), trace::Answer::kReply);
  }
  return false;
}

void TraceRun::Record(std::uint16_t number, const std::string& from, trace::Answer answer) {
  book_.Answered(number, from, answer, Clock::now());
  CheckSettled();
}

void TraceRun::CheckSettled() {
  if (sending_done_ && !finished_ && book_.Settled(Clock::now())) {
    Finish({TraceOutcome::Kind::kReport, {}, Report()});
  }
}

orbisk::http::json::Value TraceRun::Report() const {
  trace::ReportHeader header{HostName(), target_.asked, target_.rounds};
  return trace::MtrReport(header, book_.Hops());
}

void TraceRun::Finish(TraceOutcome outcome) {
  if (finished_) return;
  finished_ = true;
  Close();  // the sockets go before the answer is written
  done_(std::move(outcome));
}

}  // namespace orbisk::nettest::trace
