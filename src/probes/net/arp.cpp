/*
 * Counts the table rows for each device, skipping the first line as a header and any row without
 * exactly six fields.
 */
#include "probes/common/lines.hpp"
#include "probes/net/net_stats.hpp"

namespace orbisk::probes::net {

std::map<std::string, std::uint64_t, std::less<>> ParseArp(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> out;
  bool header = true;
  common::ForEachLineIn(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    // IP address, HW type, Flags, HW address, Mask, Device.
    std::string_view device;
    // Each field overwrites device, so the last one remains when the row ends.
    std::size_t n = 0;
    for (std::string_view f = common::NextField(line); !f.empty(); f = common::NextField(line)) {
      device = f;
      ++n;
    }
    if (n != 6) return;
    // The transparent comparator allows lookup by view; a string is built only for a new device.
    auto it = out.find(device);
    if (it == out.end()) it = out.emplace(std::string(device), 0).first;
    ++it->second;
  });
  return out;
}

}  // namespace orbisk::probes::net
