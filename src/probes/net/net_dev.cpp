#include "probes/net/detail.hpp"
#include "probes/net/net_stats.hpp"

#include <array>
#include <string_view>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::net {
namespace detail {

Result<std::vector<IOCountersStat>> parseNetDev(const std::vector<std::string>& lines) {
  std::vector<IOCountersStat> ret;
  if (lines.size() < 2) return {std::move(ret), {}};  // not even the two header lines
  ret.reserve(lines.size() - 2);

  // Receive: bytes packets errs drop fifo frame compressed multicast (0-7);
  // transmit: bytes packets errs drop fifo colls carrier compressed (8-15).
  constexpr std::array<std::size_t, 10> kUsed = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12};
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The name ends at the last colon, so an alias such as eth0:1 stays whole; the first
    // counter may follow the colon without a blank once it grows wide.
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = common::TrimSpace(line.substr(0, colon));
    if (name.empty()) continue;

    std::array<std::string_view, 13> fields;
    if (common::FieldsInto(line.substr(colon + 1), fields) < fields.size()) continue;
    std::array<std::uint64_t, 13> c{};
    for (std::size_t at : kUsed) {
      auto value = common::ParseUint64(fields[at]);
      if (value.err) return {std::move(ret), std::move(value.err)};
      c[at] = value.value;
    }

    IOCountersStat& s = ret.emplace_back();
    s.Name = name;
    s.BytesRecv = c[0];
    s.PacketsRecv = c[1];
    s.Errin = c[2];
    s.Dropin = c[3];
    s.Fifoin = c[4];
    s.BytesSent = c[8];
    s.PacketsSent = c[9];
    s.Errout = c[10];
    s.Dropout = c[11];
    s.Fifoout = c[12];
  }
  return {std::move(ret), {}};
}

Result<std::vector<IOCountersStat>> getIOCountersAll(const std::vector<IOCountersStat>& list) {
  IOCountersStat all;
  all.Name = "all";
  for (const IOCountersStat& s : list) {
    // Unsigned sums wrap like the kernel's own counters do.
    all.BytesRecv += s.BytesRecv;
    all.PacketsRecv += s.PacketsRecv;
    all.Errin += s.Errin;
    all.Dropin += s.Dropin;
    all.BytesSent += s.BytesSent;
    all.PacketsSent += s.PacketsSent;
    all.Errout += s.Errout;
    all.Dropout += s.Dropout;
  }
  return {{std::move(all)}, {}};
}

}  // namespace detail

Result<std::vector<IOCountersStat>> IOCountersByFile(bool perInterface,
                                                     const std::string& filename) {
  auto lines = common::ReadLines(filename);
  if (lines.err) return {{}, std::move(lines.err)};
  auto parsed = detail::parseNetDev(lines.value);
  if (parsed.err || perInterface) return parsed;
  return detail::getIOCountersAll(parsed.value);
}

namespace detail {

Result<std::vector<IOCountersStat>> readIOCounters(const common::HostPaths& roots,
                                                   bool perInterface) {
  return IOCountersByFile(perInterface, roots.Proc("net/dev"));
}

}  // namespace detail

Result<std::vector<IOCountersStat>> IOCounters(bool perInterface, const common::HostPaths& roots) {
  return detail::readIOCounters(roots, perInterface);
}

}  // namespace orbisk::probes::net

namespace orbisk::probes::net {

void ParseNetDevRows(std::string_view text, std::vector<NetDevRow>& rows) {
  std::size_t line_number = 0;
  common::ForEachLineIn(text, [&](std::string_view line) {
    if (line_number++ < 2) return;  // the two header lines
    // As in parseNetDev: the name ends at the last colon.
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return;
    NetDevRow row;
    row.name = common::TrimSpace(line.substr(0, colon));
    if (row.name.empty()) return;
    std::string_view rest = line.substr(colon + 1);
    for (std::uint64_t& c : row.counters) {
      if (!common::ToUint64(common::NextField(rest), c)) return;
    }
    if (!common::NextField(rest).empty()) return;
    rows.push_back(row);
  });
}

}  // namespace orbisk::probes::net
