/*
 * Turns a message read from a socket's error queue into a QueuedError. The control data is walked
 * to the first usable extended error, whose origin, type and code Classify maps to an Answer; the
 * node that reported it comes from the bytes behind that error, and the probe's destination from
 * the message name.
 */
#include "nettest/trace/error_queue.hpp"

#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>

#include <cstring>

namespace orbisk::nettest::trace {

// The origin must be looked at first because the two protocols number their types differently:
// type 3 is destination unreachable in ICMP but time exceeded in ICMPv6.
Answer Classify(std::uint8_t origin, std::uint8_t type, std::uint8_t code) {
  if (origin == SO_EE_ORIGIN_ICMP) {
    if (type == ICMP_TIME_EXCEEDED) return Answer::kTimeExceeded;
    if (type == ICMP_DEST_UNREACH) {
      return code == ICMP_PORT_UNREACH ? Answer::kPortUnreachable : Answer::kUnreachable;
    }
    return Answer::kOther;
  }
  if (origin == SO_EE_ORIGIN_ICMP6) {
    if (type == ICMP6_TIME_EXCEEDED) return Answer::kTimeExceeded;
    if (type == ICMP6_DST_UNREACH) {
      return code == ICMP6_DST_UNREACH_NOPORT ? Answer::kPortUnreachable : Answer::kUnreachable;
    }
    return Answer::kOther;
  }
  return Answer::kOther;
}

std::optional<QueuedError> ParseQueuedError(const msghdr& message) {
  // The cmsg macros take a non-const header; they only read it.
  auto& header = const_cast<msghdr&>(message);
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&header); cmsg != nullptr; cmsg = CMSG_NXTHDR(&header, cmsg)) {
    const bool v4 = cmsg->cmsg_level == IPPROTO_IP && cmsg->cmsg_type == IP_RECVERR;
    const bool v6 = cmsg->cmsg_level == IPPROTO_IPV6 && cmsg->cmsg_type == IPV6_RECVERR;
    if (!v4 && !v6) continue;
    const std::size_t data_length = cmsg->cmsg_len - CMSG_LEN(0);
    // A cmsg_len shorter than its header makes the subtraction above wrap to a huge value, so the
    // first test is needed as well as the second.
    if (cmsg->cmsg_len < CMSG_LEN(0) || data_length < sizeof(sock_extended_err)) continue;

    sock_extended_err extended;
    std::memcpy(&extended, CMSG_DATA(cmsg), sizeof extended);
    QueuedError error;
    error.origin = extended.ee_origin;
    error.type = extended.ee_type;
    error.code = extended.ee_code;
    error.errnum = static_cast<int>(extended.ee_errno);
    error.answer = Classify(extended.ee_origin, extended.ee_type, extended.ee_code);
    // The offender follows the extended error; its family is AF_UNSPEC when there is none.
    const std::size_t rest = data_length - sizeof extended;
    // At least the family must be present; From then returns nullopt for AF_UNSPEC or an address
    // cut short, leaving the offender absent.
    if (rest >= sizeof(sa_family_t)) {
      sockaddr_storage offender{};
      std::memcpy(&offender, CMSG_DATA(cmsg) + sizeof extended,
                  rest < sizeof offender ? rest : sizeof offender);
      error.offender = SocketAddress::From(reinterpret_cast<const sockaddr*>(&offender),
                                           static_cast<socklen_t>(rest));
    }
    if (message.msg_name != nullptr) {
      error.destination =
          SocketAddress::From(static_cast<const sockaddr*>(message.msg_name), message.msg_namelen);
    }
    return error;
  }
  return std::nullopt;
}

}  // namespace orbisk::nettest::trace
