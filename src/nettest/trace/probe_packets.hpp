#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbisk::nettest::trace {

/// Every probe is an IP packet of this many bytes, headers included, filled with zero bytes.
inline constexpr std::size_t kPacketSize = 64;

/// UDP probes go to this port plus the probe's number, so the port that an ICMP error quotes
/// tells which probe it answers. A test sends at most 3000 probes, far below the port range's
/// end, and the range is the one traceroute tools use, which services leave free.
inline constexpr std::uint16_t kFirstProbePort = 33434;

/// The bytes after the UDP or ICMP header that make a probe kPacketSize bytes long.
std::size_t ProbePayloadSize(int family);

/// An ICMP echo request (ICMPv6 for AF_INET6) with its checksum; the IPv6 checksum is left to
/// the kernel, which computes it over the pseudo-header it alone knows.
std::vector<std::uint8_t> EchoRequest(int family, std::uint16_t id, std::uint16_t sequence);

/// The sequence number of an echo reply read from an ICMP socket. A raw IPv4 socket delivers the
/// IP header first (`with_ip_header`); `id`, when given, must match (raw sockets see every echo
/// reply of the host, datagram ICMP sockets only their own). nullopt for anything else.
std::optional<std::uint16_t> EchoReplySequence(std::span<const std::uint8_t> data, int family,
                                               bool with_ip_header,
                                               std::optional<std::uint16_t> id);

/// The sequence number of the echo request quoted in an ICMP error, as the error queue returns
/// it (the quoted ICMP header onward). `id`, when given, must match: every raw ICMP socket of the
/// host is told of every error about an echo request.
std::optional<std::uint16_t> QuotedEchoSequence(std::span<const std::uint8_t> quoted, int family,
                                                std::optional<std::uint16_t> id);

}  // namespace orbisk::nettest::trace
