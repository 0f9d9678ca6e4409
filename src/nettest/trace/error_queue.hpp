#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "nettest/socket_address.hpp"

namespace orbisk::nettest::trace {

/// What an ICMP message says about a probe.
enum class Answer {
  kTimeExceeded,     // a router on the way: the hop limit ran out there
  kPortUnreachable,  // the destination itself refused the UDP port: the probe arrived
  kUnreachable,      // any other destination-unreachable code: the path ends at its sender
  kReply,            // the destination answered the probe itself (echo reply, UDP datagram)
  kOther,            // anything else (packet too big, parameter problem, a local error)
};

/// The kind of answer of an ICMP (origin SO_EE_ORIGIN_ICMP) or ICMPv6 (SO_EE_ORIGIN_ICMP6)
/// message type and code; every other origin gives kOther.
Answer Classify(std::uint8_t origin, std::uint8_t type, std::uint8_t code);

/// One message read from a socket's error queue (recvmsg with MSG_ERRQUEUE on a socket with
/// IP_RECVERR or IPV6_RECVERR set).
struct QueuedError {
  Answer answer = Answer::kOther;
  std::uint8_t origin = 0;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  int errnum = 0;
  /// The node that sent the ICMP message; absent for local errors.
  std::optional<SocketAddress> offender;
  /// The probe's own destination, with its port (the message's name).
  std::optional<SocketAddress> destination;
};

/// Reads the extended error from the control data of `message`; nullopt when it carries none.
std::optional<QueuedError> ParseQueuedError(const msghdr& message);

}  // namespace orbisk::nettest::trace
