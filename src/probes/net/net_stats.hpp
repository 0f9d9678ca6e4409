#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::net {

/// One figure of the protocol statistics: its group ("Tcp", "TcpExt", "Ip6"), its name
/// ("CurrEstab", "InOctets") and its value. Views into the parsed text.
struct ProtocolField {
  std::string_view group;
  std::string_view name;
  double value = 0;  // counters, and gauges that may be -1 (Tcp MaxConn)
};

/// /proc/net/netstat and /proc/net/snmp: pairs of lines "Group: Name1 Name2 ..." and
/// "Group: v1 v2 ...". A pair whose groups differ, or whose counts differ, is skipped; so is a
/// value that is not an integer.
void ParseNetstat(std::string_view text, std::vector<ProtocolField>& out);

/// /proc/net/snmp6: lines "Ip6InReceives  123"; the group is the name up to and including its
/// first "6" ("Ip6", "Icmp6", "Udp6", "UdpLite6"), the rest the name. Lines without a "6"
/// followed by a name, or whose value is not an integer, are skipped.
void ParseSnmp6(std::string_view text, std::vector<ProtocolField>& out);

/// /proc/net/sockstat and sockstat6: "TCP: inuse 2 orphan 0 tw 4 alloc 8 mem 1" gives group
/// "TCP" and the pairs; "sockets: used 15" gives group "sockets". A pair whose value is not a
/// number is skipped.
void ParseSockstat(std::string_view text, std::vector<ProtocolField>& out);

/// One row of /proc/net/softnet_stat: the packets processed, dropped, and the times the
/// processing ran out of its budget, for the processor of that row.
struct SoftnetRow {
  std::uint64_t processed = 0;
  std::uint64_t dropped = 0;
  std::uint64_t time_squeezed = 0;
};

/// The rows in order; a row of fewer than three hexadecimal figures ends the parse with an
/// error and the rows before it.
Result<std::vector<SoftnetRow>> ParseSoftnet(std::string_view text);

/// The summed per-processor figures of /proc/net/stat/nf_conntrack, by the names of its header
/// line (hexadecimal values).
struct ConntrackStat {
  std::uint64_t found = 0, invalid = 0, ignore = 0, insert = 0, insert_failed = 0, drop = 0,
                early_drop = 0, search_restart = 0;
};

/// Fails when the header lacks one of the names, or a value is not hexadecimal.
Result<ConntrackStat> ParseConntrackStat(std::string_view text);

/// Entries of /proc/net/arp per device (its last column), header skipped, in name order.
std::map<std::string, std::uint64_t, std::less<>> ParseArp(std::string_view text);

/// The queued bytes of the sockets of /proc/net/udp or udp6 (the "tx_queue:rx_queue" column, in
/// hexadecimal), summed. Fails on a line whose column is not of that form.
struct UdpQueues {
  std::uint64_t tx = 0;
  std::uint64_t rx = 0;
};
Result<UdpQueues> ParseUdpQueues(std::string_view text);

/// Every counter of one /proc/net/dev interface line, in the kernel's order: receive bytes,
/// packets, errs, drop, fifo, frame, compressed, multicast; transmit bytes, packets, errs, drop,
/// fifo, colls, carrier, compressed.
struct NetDevRow {
  std::string_view name;
  std::array<std::uint64_t, 16> counters{};
};

/// The interface lines of /proc/net/dev (two header lines, then "name: 16 counters"). A line
/// with another count or a counter that is not a number is skipped.
void ParseNetDevRows(std::string_view text, std::vector<NetDevRow>& rows);

}  // namespace orbisk::probes::net
