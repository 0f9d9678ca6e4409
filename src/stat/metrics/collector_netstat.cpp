// The network stack's own figures: protocol statistics, sockets, softnet, ARP, UDP queues.
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/mem/detail.hpp"
#include "probes/net/net_stats.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

using probes::net::ProtocolField;

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

// Compares whole names, case included; an empty set gives false. The sets here are short, so a
// linear search will do.
bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (std::string_view x : set) {
    if (s == x) return true;
  }
  return false;
}

// The protocol figures the host exporter shows by default, by group and name.
bool IsDefaultNetstatField(std::string_view group, std::string_view name) {
  // Comes before the group checks, so these two names pass in every group, including ones not
  // listed below: InErrors of Udp as well as InErrs of Tcp.
  if (name == "InErrors" || name == "InErrs") return true;
  if (group == "Ip") return name == "Forwarding";
  if (group == "Ip6" || group == "IpExt") return name == "InOctets" || name == "OutOctets";
  if (group == "Icmp" || group == "Icmp6") return name == "InMsgs" || name == "OutMsgs";
  if (group == "TcpExt") {
    // The first two are prefixes and take in whole sets of counters, such as ListenDrops and
    // ListenOverflows; the last two must match in full.
    return name.starts_with("Listen") || name.starts_with("Syncookies") ||
           name == "TCPSynRetrans" || name == "TCPTimeouts";
  }
  if (group == "Tcp") {
    return OneOf(name, {"ActiveOpens", "InSegs", "OutSegs", "OutRsts", "PassiveOpens",
                        "RetransSegs", "CurrEstab"});
  }
  if (group == "Udp" || group == "Udp6") {
    return OneOf(name, {"InDatagrams", "OutDatagrams", "NoPorts", "RcvbufErrors", "SndbufErrors"});
  }
  return false;
}

// Appends a family of one unlabelled series per field, named prefix + group + "_" + name.
void AppendFields(MetricSink& w, std::string_view prefix, std::string_view help_start,
                  const std::vector<ProtocolField>& fields, MetricType type) {
  // Reused for every field to spare allocations. Group Tcp and name ActiveOpens with the prefix
  // node_netstat_ give node_netstat_Tcp_ActiveOpens.
  std::string name, help;
  for (const ProtocolField& f : fields) {
    name = prefix;
    name += f.group;
    name += '_';
    name += f.name;
    help = help_start;
    help += f.group;
    help += ' ';
    help += f.name;
    help += '.';
    w.Family(name, help, type);
    w.Series({}, f.value);
  }
}

// The row number as label text.
std::string_view Number(std::array<char, 24>& buf, std::size_t n) {
  // The view returned points into the caller's buffer and holds only until the next call with that
  // buffer. Any std::size_t fits in 24 characters.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  return {buf.data(), static_cast<std::size_t>(res.ptr - buf.data())};
}

}  // namespace

// Needs both netstat and snmp: without either one it returns false and writes nothing. The snmp6
// file only adds to them.
bool Netstat(const ScrapeInput& in, MetricSink& w) {
  auto netstat = probes::common::ReadFile(in.roots().Proc("net/netstat"));
  auto snmp = probes::common::ReadFile(in.roots().Proc("net/snmp"));
  if (netstat.err || snmp.err) return false;
  // A kernel without IPv6 has no snmp6.
  auto snmp6 = probes::common::ReadFile(in.roots().Proc("net/snmp6"));
  // One list gathers the fields of all the files, so the filter and the naming run once over
  // everything, in the order the files are parsed.
  std::vector<ProtocolField> fields;
  fields.reserve(512);
  probes::net::ParseNetstat(netstat.value, fields);
  probes::net::ParseNetstat(snmp.value, fields);
  if (!snmp6.err) probes::net::ParseSnmp6(snmp6.value, fields);
  // Filters after the last parse and before the first write: the files hold several hundred
  // figures, and every one left in the list would become a family.
  std::erase_if(fields,
                [](const ProtocolField& f) { return !IsDefaultNetstatField(f.group, f.name); });
  AppendFields(w, "node_netstat_", "The kernel's protocol statistic ", fields,
               MetricType::kUntyped);
  return true;
}

// Returns true even when both files are missing; the list is then empty and no family is written.
bool Sockstat(const ScrapeInput& in, MetricSink& w) {
  // Either file may be missing (no IPv6); what is there is shown.
  std::vector<ProtocolField> fields;
  auto v4 = probes::common::ReadFile(in.roots().Proc("net/sockstat"));
  auto v6 = probes::common::ReadFile(in.roots().Proc("net/sockstat6"));
  if (!v4.err) probes::net::ParseSockstat(v4.value, fields);
  if (!v6.err) probes::net::ParseSockstat(v6.value, fields);
  const double page_size = static_cast<double>(probes::mem::detail::pageSize());
  std::string name, help;
  for (const ProtocolField& f : fields) {
    name = "node_sockstat_";
    name += f.group;
    name += '_';
    name += f.name;
    help = "Sockets of ";
    help += f.group;
    help += ": ";
    help += f.name;
    help += '.';
    w.Family(name, help, kGauge);
    w.Series({}, f.value);
    // "mem" counts pages; the same in bytes beside it.
    if (f.name == "mem") {
      // Extends the name just written, so TCP gives node_sockstat_TCP_mem and then
      // node_sockstat_TCP_mem_bytes. With pages of 4096 bytes, a value of 3 becomes 12288. The
      // test above is for the exact name, so the "memory" field of the FRAG line, which is in
      // bytes already, is not multiplied.
      name += "_bytes";
      help = "Memory the sockets of ";
      help += f.group;
      help += " use, in bytes.";
      w.Family(name, help, kGauge);
      w.Series({}, f.value * page_size);
    }
  }
  return true;
}

bool Softnet(const ScrapeInput& in, MetricSink& w) {
  auto text = probes::common::ReadFile(in.roots().Proc("net/softnet_stat"));
  if (text.err) return false;
  auto rows = probes::net::ParseSoftnet(text.value);
  if (rows.err) return false;
  using Row = probes::net::SoftnetRow;
  // Names the counter to take from each row, so that the rows can be walked once per family.
  struct Figure {
    std::string_view name, help;
    std::uint64_t Row::*value;
  };
  static constexpr std::array<Figure, 3> kFigures{{
      {"node_softnet_processed_total", "Packets the processor's network softirq processed.",
       &Row::processed},
      {"node_softnet_dropped_total", "Packets dropped because the processor's backlog was full.",
       &Row::dropped},
      {"node_softnet_times_squeezed_total",
       "Times the processor's network softirq ran out of budget with work left.",
       &Row::time_squeezed},
  }};
  // The rows are labelled by their order, as the host exporter labels them.
  std::array<char, 24> buf;
  for (const Figure& f : kFigures) {
    w.Family(f.name, f.help, kCounter);
    for (std::size_t i = 0; i < rows.value.size(); ++i) {
      // All labels share one buffer, which the next Number call overwrites; each label is thus
      // good for this one Series call. The first row gets cpu "0", the second "1".
      w.Series({{"cpu", Number(buf, i)}}, rows.value[i].*(f.value));
    }
  }
  return true;
}

bool Arp(const ScrapeInput& in, MetricSink& w) {
  auto text = probes::common::ReadFile(in.roots().Proc("net/arp"));
  if (text.err) return false;
  const auto entries = probes::net::ParseArp(text.value);
  w.Family("node_arp_entries", "Entries of the ARP table, by interface.", kGauge);
  // One series per interface with its number of entries. An empty table leaves the family without
  // series and is still a success.
  for (const auto& [device, count] : entries) w.Series({{"device", device}}, count);
  return true;
}

// IPv4 is required and is parsed before anything is written; IPv6 is optional.
bool UdpQueues(const ScrapeInput& in, MetricSink& w) {
  auto v4 = probes::common::ReadFile(in.roots().Proc("net/udp"));
  if (v4.err) return false;
  auto q4 = probes::net::ParseUdpQueues(v4.value);
  if (q4.err) return false;
  auto v6 = probes::common::ReadFile(in.roots().Proc("net/udp6"));
  // Stays as constructed when udp6 could not be read, which is why the condition below asks for
  // v6.err as well: q6 alone cannot tell "not read" from "read without error".
  Result<probes::net::UdpQueues> q6;
  if (!v6.err) q6 = probes::net::ParseUdpQueues(v6.value);
  w.Family("node_udp_queues", "Bytes queued in the UDP sockets, to send (tx) and received (rx).",
           kGauge);
  w.Series({{"ip", "v4"}, {"queue", "tx"}}, q4.value.tx);
  w.Series({{"ip", "v4"}, {"queue", "rx"}}, q4.value.rx);
  if (!v6.err && !q6.err) {
    w.Series({{"ip", "v6"}, {"queue", "tx"}}, q6.value.tx);
    w.Series({{"ip", "v6"}, {"queue", "rx"}}, q6.value.rx);
  }
  // A missing udp6 is a success, as on a kernel without IPv6. A udp6 that is there but cannot be
  // parsed gives false, although the v4 series have been written.
  return v6.err || !q6.err;
}

}  // namespace orbisk::stat::metrics::collectors
