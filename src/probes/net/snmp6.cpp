/*
 * Splits each line's key at its first '6' into group and name, both views into the caller's text.
 */
#include "probes/common/lines.hpp"
#include "probes/net/net_stats.hpp"

namespace orbisk::probes::net {

void ParseSnmp6(std::string_view text, std::vector<ProtocolField>& out) {
  common::ForEachLineIn(text, [&out](std::string_view line) {
    const std::string_view key = common::NextField(line);
    const std::string_view value = common::NextField(line);
    const std::size_t six = key.find('6');
    // "Ip6InReceives" has its '6' at 2, giving "Ip6" and "InReceives"; a bare "Ip6" is skipped.
    if (six == std::string_view::npos || six == 0 || six + 1 >= key.size()) return;
    ProtocolField f{key.substr(0, six + 1), key.substr(six + 1), 0};
    if (common::ToIntegerValue(value, f.value)) out.push_back(f);
  });
}

}  // namespace orbisk::probes::net
