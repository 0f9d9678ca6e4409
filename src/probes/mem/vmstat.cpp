#include <array>
#include <string_view>

#include "base/ascii.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/text.hpp"
#include "probes/mem/detail.hpp"
#include "probes/mem/fields.hpp"

namespace orbisk::probes::mem::detail {

using U64 = std::uint64_t;

void parseVmstatLine(std::string_view line, SwapMemoryStat& ret) {
  // The counters are scaled by a fixed 4096 whatever the page size, fault counts included:
  // that is the unit the status document's clients expect.
  constexpr U64 kFactor = 4096;
  // Every key wanted starts with "p"; most of the file's lines can go without being split.
  std::string_view rest = line;
  while (!rest.empty() && base::IsSpace(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != 'p') return;
  std::array<std::string_view, 2> fields;
  if (common::FieldsInto(rest, fields) < 2) return;
  U64 SwapMemoryStat::*member = nullptr;
  if (fields[0] == "pswpin") {
    member = &SwapMemoryStat::Sin;
  } else if (fields[0] == "pswpout") {
    member = &SwapMemoryStat::Sout;
  } else if (fields[0] == "pgpgin") {
    member = &SwapMemoryStat::PgIn;
  } else if (fields[0] == "pgpgout") {
    member = &SwapMemoryStat::PgOut;
  } else if (fields[0] == "pgfault") {
    member = &SwapMemoryStat::PgFault;
  } else if (fields[0] == "pgmajfault") {
    member = &SwapMemoryStat::PgMajFault;
  } else {
    return;
  }
  auto value = common::ParseUint64(fields[1]);
  if (!value.err) ret.*member = value.value * kFactor;
}

}  // namespace orbisk::probes::mem::detail

namespace orbisk::probes::mem {

void ParseVmstatLines(std::string_view text, std::vector<VmstatLine>& out) {
  common::ForEachLineIn(text, [&out](std::string_view line) {
    VmstatLine v;
    v.name = common::NextField(line);
    if (v.name.empty()) return;
    std::string_view value = common::NextField(line);
    if (!common::NextField(line).empty()) return;
    if (common::ToIntegerValue(value, v.value)) out.push_back(v);
  });
}

}  // namespace orbisk::probes::mem
