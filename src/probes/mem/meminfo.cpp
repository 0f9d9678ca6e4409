/*
 * Turns meminfo text into records in two separate ways. MeminfoParser matches each line against a
 * table of known keys and stores the figure through a member pointer; fillFromMeminfo then derives
 * the remaining figures for VirtualMemory, while MeminfoFields lists the stored ones underived.
 * Both feed every line to Line first and call Finish once after the pass. ParseMeminfoLines does
 * not use the table and keeps any well-formed line.
 */
#include "probes/mem/detail.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/text.hpp"
#include "probes/mem/fields.hpp"

namespace orbisk::probes::mem {
namespace detail {
namespace {

using U64 = std::uint64_t;

// Marks the keys whose presence matters as well as their value: a stored 0 could mean either a
// figure of zero or a missing line.
enum class Mark { kNone, kAvailable, kActiveFile, kInactiveFile, kSReclaimable };

// One known key and its destination. Exactly one of the two member pointers is set in each entry,
// and the code that stores or reads a figure tests only mem before it uses ex.
struct MeminfoKey {
  std::string_view key;
  U64 VirtualMemoryStat::*mem;   // where the value goes, or
  U64 VirtualMemoryExStat::*ex;  // here
  bool in_kb;                    // the huge-page counts are plain page counts
  Mark mark;
};

using VM = VirtualMemoryStat;
using EX = VirtualMemoryExStat;
// An entry's position is also its bit in ParsedMeminfo::seen and its place in the output of
// MeminfoFields, so reordering the table reorders that list.
constexpr std::array<MeminfoKey, 36> kMeminfoKeys{{
    {"MemTotal", &VM::Total, nullptr, true, Mark::kNone},
    {"MemAvailable", &VM::Available, nullptr, true, Mark::kAvailable},
    {"MemFree", &VM::Free, nullptr, true, Mark::kNone},
    {"Active", &VM::Active, nullptr, true, Mark::kNone},
    {"Inactive", &VM::Inactive, nullptr, true, Mark::kNone},
    {"Buffers", &VM::Buffers, nullptr, true, Mark::kNone},
    {"Cached", &VM::Cached, nullptr, true, Mark::kNone},
    {"Writeback", &VM::Writeback, nullptr, true, Mark::kNone},
    {"Dirty", &VM::Dirty, nullptr, true, Mark::kNone},
    {"WritebackTmp", &VM::WritebackTmp, nullptr, true, Mark::kNone},
    {"Shmem", &VM::Shared, nullptr, true, Mark::kNone},
    {"Slab", &VM::Slab, nullptr, true, Mark::kNone},
    {"SReclaimable", &VM::SReclaimable, nullptr, true, Mark::kSReclaimable},
    {"SUnreclaim", &VM::SUnreclaim, nullptr, true, Mark::kNone},
    {"PageTables", &VM::PageTables, nullptr, true, Mark::kNone},
    {"SwapCached", &VM::SwapCached, nullptr, true, Mark::kNone},
    {"CommitLimit", &VM::CommitLimit, nullptr, true, Mark::kNone},
    {"Committed_AS", &VM::CommittedAS, nullptr, true, Mark::kNone},
    {"HighTotal", &VM::HighTotal, nullptr, true, Mark::kNone},
    {"HighFree", &VM::HighFree, nullptr, true, Mark::kNone},
    {"LowTotal", &VM::LowTotal, nullptr, true, Mark::kNone},
    {"LowFree", &VM::LowFree, nullptr, true, Mark::kNone},
    {"SwapTotal", &VM::SwapTotal, nullptr, true, Mark::kNone},
    {"SwapFree", &VM::SwapFree, nullptr, true, Mark::kNone},
    {"Mapped", &VM::Mapped, nullptr, true, Mark::kNone},
    {"VmallocTotal", &VM::VMallocTotal, nullptr, true, Mark::kNone},
    {"VmallocUsed", &VM::VMallocUsed, nullptr, true, Mark::kNone},
    {"VmallocChunk", &VM::VMallocChunk, nullptr, true, Mark::kNone},
    {"HugePages_Total", &VM::HugePagesTotal, nullptr, false, Mark::kNone},
    {"HugePages_Free", &VM::HugePagesFree, nullptr, false, Mark::kNone},
    {"Hugepagesize", &VM::HugePageSize, nullptr, true, Mark::kNone},
    {"Active(file)", nullptr, &EX::ActiveFile, true, Mark::kActiveFile},
    {"Inactive(file)", nullptr, &EX::InactiveFile, true, Mark::kInactiveFile},
    {"Active(anon)", nullptr, &EX::ActiveAnon, true, Mark::kNone},
    {"Inactive(anon)", nullptr, &EX::InactiveAnon, true, Mark::kNone},
    {"Unevictable", nullptr, &EX::Unevictable, true, Mark::kNone},
}};

static_assert(kMeminfoKeys.size() <= 64, "ParsedMeminfo::seen has a bit per key");

// Compares whole keys, so "Active" does not match "Active(file)". Returns null for a key that is
// not in the table.
const MeminfoKey* findKey(std::string_view key) {
  for (const MeminfoKey& k : kMeminfoKeys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

}  // namespace

bool MeminfoParser::Line(std::string_view line) {
  // "Key:   value kB"; anything with no colon or more than one is not a figure.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos) {
    return true;
  }
  // The key is looked up before the value is parsed, so an unknown key with a malformed value does
  // not end the pass.
  const MeminfoKey* k = findKey(common::TrimSpace(line.substr(0, colon)));
  if (k == nullptr) return true;

  std::string_view value = common::TrimSpace(line.substr(colon + 1));
  // Declared outside the branch because value may become a view into it and is still read by the
  // number parser below.
  std::string unit_free;  // only for the odd value with " kB" other than at its end
  if (std::size_t at = value.find(" kB"); at != std::string_view::npos) {
    if (at + 3 == value.size()) {
      value.remove_suffix(3);
    } else {
      unit_free = common::ReplaceAll(value, " kB", "");
      value = unit_free;
    }
  }
  auto number = common::ParseUint64(value);
  if (number.err) {
    // The error is kept for Finish, and false tells the line reader to stop. Figures stored from
    // earlier lines stay in place.
    err_ = std::move(number.err);
    return false;
  }
  // Set only after the number has parsed. MemFree, at index 2, sets the bit with value 4.
  out_.seen |= std::uint64_t{1} << (k - kMeminfoKeys.data());
  // The table decides the scaling, not the unit on the line: "MemFree: 100 kB" becomes 102400,
  // while "HugePages_Total: 5" stays 5.
  const U64 bytes = k->in_kb ? number.value * 1024 : number.value;
  if (k->mem != nullptr) {
    out_.records.mem.*(k->mem) = bytes;
  } else {
    out_.records.ex.*(k->ex) = bytes;
  }
  switch (k->mark) {
    case Mark::kAvailable:
      out_.has_available = true;
      break;
    case Mark::kActiveFile:
      out_.has_active_file = true;
      break;
    case Mark::kInactiveFile:
      out_.has_inactive_file = true;
      break;
    case Mark::kSReclaimable:
      out_.has_sreclaimable = true;
      break;
    case Mark::kNone:
      break;
  }
  return true;
}

// Moves the figures and the error out of the parser, so it is meant to be called once, after the
// last line.
Result<ParsedMeminfo> MeminfoParser::Finish() { return {std::move(out_), std::move(err_)}; }

Result<MeminfoRecords> fillFromMeminfo(const common::HostPaths& roots) {
  // An unreadable file holds no figure.
  MeminfoParser parser;
  // The open error is dropped here, so a missing file leaves all figures at 0; MeminfoFields
  // returns that error instead.
  common::ForEachLine(roots.Proc("meminfo"),
                      [&parser](std::string_view line) { return parser.Line(line); });
  auto parsed = parser.Finish();
  // The records go back as read, with nothing derived; readVirtualMemory discards them and passes
  // on only the error.
  if (parsed.err) return {std::move(parsed.value.records), std::move(parsed.err)};

  ParsedMeminfo& p = parsed.value;
  VirtualMemoryStat& ret = p.records.mem;
  // Must come before the steps below, since both the Free + Cached fallback and Used count
  // reclaimable slab as part of Cached.
  ret.Cached += ret.SReclaimable;
  if (!p.has_available) {
    // The zone estimate is built from these three figures. If one is missing it would enter as 0
    // and lower the result, so the simpler sum is used instead.
    if (p.has_active_file && p.has_inactive_file && p.has_sreclaimable) {
      ret.Available = calcuateAvailVmem(roots, ret, p.records.ex);
    } else {
      ret.Available = ret.Free + ret.Cached;
    }
  }
  // In containers meminfo can be a synthetic view whose parts exceed its total.
  ret.Used = MinusOrZero(ret.Total, ret.Free + ret.Buffers + ret.Cached);
  // The test for 0 avoids a 0/0 that would give NaN. A Total of 1000 with 250 used gives 25.
  ret.UsedPercent =
      ret.Total == 0 ? 0 : static_cast<double>(ret.Used) / static_cast<double>(ret.Total) * 100;
  return {std::move(p.records), {}};
}

}  // namespace detail

namespace detail {

Result<VirtualMemoryStat> readVirtualMemory(const common::HostPaths& roots) {
  auto filled = fillFromMeminfo(roots);
  if (filled.err) return {{}, std::move(filled.err)};
  return {std::move(filled.value.mem), {}};
}

}  // namespace detail

Result<std::vector<MeminfoField>> MeminfoFields(const common::HostPaths& roots) {
  detail::MeminfoParser parser;
  Error open_err = common::ForEachLine(
      roots.Proc("meminfo"), [&parser](std::string_view line) { return parser.Line(line); });
  if (open_err) return {{}, std::move(open_err)};
  auto parsed = parser.Finish();
  if (parsed.err) return {{}, std::move(parsed.err)};
  std::vector<MeminfoField> fields;
  const detail::MeminfoRecords& r = parsed.value.records;
  for (std::size_t i = 0; i < detail::kMeminfoKeys.size(); ++i) {
    // The shift binds tighter than the mask, so this tests bit i. Keys the file did not hold are
    // left out, not listed as 0.
    if ((parsed.value.seen >> i & 1) == 0) continue;
    const auto& k = detail::kMeminfoKeys[i];
    // The name is a view of a string literal in the table, so it stays valid after the parser and
    // the file's text are gone.
    fields.push_back({k.key, k.mem != nullptr ? r.mem.*(k.mem) : r.ex.*(k.ex), k.in_kb});
  }
  return {std::move(fields), {}};
}

Result<VirtualMemoryStat> VirtualMemory(const common::HostPaths& roots) {
  return detail::readVirtualMemory(roots);
}

}  // namespace orbisk::probes::mem

namespace orbisk::probes::mem {

// Appends to out without clearing it. Values stay unscaled, with in_kb telling the caller whether
// to multiply, and the names are valid only as long as text is.
void ParseMeminfoLines(std::string_view text, std::vector<MeminfoLine>& out) {
  common::ForEachLineIn(text, [&out](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    MeminfoLine m;
    m.name = line.substr(0, colon);
    if (m.name.find_first_of(" \t") != std::string_view::npos) return;
    std::string_view rest = line.substr(colon + 1);
    if (!common::ToUint64(common::NextField(rest), m.value)) return;
    const std::string_view unit = common::NextField(rest);
    // A third word after the colon rejects the line, so "Name: 5 kB extra" is skipped.
    if (!common::NextField(rest).empty()) return;
    if (unit == "kB") {
      m.in_kb = true;
    } else if (!unit.empty()) {
      return;
    }
    out.push_back(m);
  });
}

}  // namespace orbisk::probes::mem
