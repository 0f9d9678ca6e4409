/*
 * Turns text made of line pairs, names first and values second, into flat records appended to the
 * caller's vector. Their group and name are views into `text`, which must outlive them.
 */
#include <string>

#include "probes/common/files.hpp"
#include "probes/common/lines.hpp"
#include "probes/net/net_stats.hpp"

namespace orbisk::probes::net {

void ParseNetstat(std::string_view text, std::vector<ProtocolField>& out) {
  std::string_view names_line;
  bool have_names = false;
  common::ForEachLineIn(text, [&](std::string_view line) {
    if (!have_names) {
      names_line = line;
      have_names = true;
      return;
    }
    have_names = false;
    std::string_view names = names_line;
    std::string_view values = line;
    const std::string_view group = common::NextField(names);
    // Taking the group off both lines leaves the first name opposite the first value.
    if (group.size() < 2 || group.back() != ':' || common::NextField(values) != group) return;
    const std::size_t start = out.size();
    for (;;) {
      const std::string_view name = common::NextField(names);
      const std::string_view value = common::NextField(values);
      if (name.empty() != value.empty()) break;  // counts differ: the pair is dropped
      if (name.empty()) return;
      ProtocolField f{group.substr(0, group.size() - 1), name, 0};
      if (common::ToIntegerValue(value, f.value)) out.push_back(f);
    }
    // Undoes fields pushed before the mismatch showed: "Tcp: A B" over "Tcp: 1" pushes A, then
    // finds B without a value.
    out.resize(start);
  });
}

}  // namespace orbisk::probes::net
