/*
 * Builds ICMP echo probes and recovers a probe's sequence number from what comes back. The
 * sequence written into a request returns either in a reply or in the request quoted by an ICMP
 * error, and both readers take it from the same offset in the ICMP header. They check lengths
 * before reading fields and give nullopt on a mismatch.
 */
#include "nettest/trace/probe_packets.hpp"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>

namespace orbisk::nettest::trace {
namespace {

constexpr std::size_t kIcmpHeader = 8;  // the UDP header has the same size
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;

// Does no bounds check: the caller must make sure that at + 1 lies inside data.
std::uint16_t ReadBig16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

// The Internet checksum: the one's complement of the one's complement sum of 16-bit words.
std::uint16_t Checksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += ReadBig16(data, i);
  // An odd last byte counts as the high half of a word padded with zero.
  if (data.size() % 2 != 0) sum += static_cast<std::uint32_t>(data.back()) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint8_t EchoRequestType(int family) {
  return family == AF_INET6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
}
std::uint8_t EchoReplyType(int family) {
  return family == AF_INET6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
}

}  // namespace

// For IPv4 64 - 20 - 8 leaves 36 bytes, for IPv6 64 - 40 - 8 leaves 16.
std::size_t ProbePayloadSize(int family) {
  return kPacketSize - (family == AF_INET6 ? kIpv6Header : kIpv4Header) - kIcmpHeader;
}

std::vector<std::uint8_t> EchoRequest(int family, std::uint16_t id, std::uint16_t sequence) {
  std::vector<std::uint8_t> packet(kIcmpHeader + ProbePayloadSize(family), 0);
  packet[0] = EchoRequestType(family);
  packet[4] = static_cast<std::uint8_t>(id >> 8);
  packet[5] = static_cast<std::uint8_t>(id);
  packet[6] = static_cast<std::uint8_t>(sequence >> 8);
  packet[7] = static_cast<std::uint8_t>(sequence);
  if (family == AF_INET) {
    // The checksum field must still be zero here, since the sum covers it.
    const std::uint16_t sum = Checksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
  }
  return packet;
}

std::optional<std::uint16_t> EchoReplySequence(std::span<const std::uint8_t> data, int family,
                                               bool with_ip_header,
                                               std::optional<std::uint16_t> id) {
  if (with_ip_header) {
    if (data.empty()) return std::nullopt;
    // The low four bits count 32-bit words, so 0x45 gives 5 * 4 = 20 bytes; IP options make it
    // longer.
    const std::size_t header = (data[0] & 0x0f) * 4u;
    if (header < kIpv4Header || data.size() < header) return std::nullopt;
    data = data.subspan(header);
  }
  if (data.size() < kIcmpHeader || data[0] != EchoReplyType(family) || data[1] != 0) {
    return std::nullopt;
  }
  if (id && ReadBig16(data, 4) != *id) return std::nullopt;
  return ReadBig16(data, 6);
}

std::optional<std::uint16_t> QuotedEchoSequence(std::span<const std::uint8_t> quoted, int family,
                                                std::optional<std::uint16_t> id) {
  // An error quotes the probe itself, so the type to match is the request's, not the reply's.
  if (quoted.size() < kIcmpHeader || quoted[0] != EchoRequestType(family)) return std::nullopt;
  if (id && ReadBig16(quoted, 4) != *id) return std::nullopt;
  return ReadBig16(quoted, 6);
}

}  // namespace orbisk::nettest::trace
