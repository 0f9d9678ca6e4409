#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orbisk::probes::mem {

/// One line of /proc/meminfo as the kernel writes it: "Active(anon):  123 kB" is name
/// "Active(anon)", value 123, in_kb true; "HugePages_Total:  0" has no unit.
struct MeminfoLine {
  std::string_view name;  // a view into the parsed text
  std::uint64_t value = 0;
  bool in_kb = false;
};

/// Every line of the form "Name: number" or "Name: number kB". Other lines (no colon, a value
/// that is not a number, another unit) are skipped.
void ParseMeminfoLines(std::string_view text, std::vector<MeminfoLine>& out);

/// One line of /proc/vmstat: "pgfault 123".
struct VmstatLine {
  std::string_view name;
  double value = 0;
};

/// Every "name integer" line; others are skipped.
void ParseVmstatLines(std::string_view text, std::vector<VmstatLine>& out);

}  // namespace orbisk::probes::mem
