/*
 * Reads each line on its own as a group followed by name and value pairs, and appends views into
 * the caller's text.
 */
#include "probes/common/lines.hpp"
#include "probes/net/net_stats.hpp"

namespace orbisk::probes::net {

void ParseSockstat(std::string_view text, std::vector<ProtocolField>& out) {
  common::ForEachLineIn(text, [&out](std::string_view line) {
    const std::string_view group = common::NextField(line);
    if (group.size() < 2 || group.back() != ':') return;
    for (;;) {
      const std::string_view name = common::NextField(line);
      const std::string_view value = common::NextField(line);
      // Ends the line, also at a name without a value; unlike in ParseNetstat, the earlier pairs
      // stay.
      if (name.empty() || value.empty()) return;
      ProtocolField f{group.substr(0, group.size() - 1), name, 0};
      if (common::ToIntegerValue(value, f.value)) out.push_back(f);
    }
  });
}

}  // namespace orbisk::probes::net
