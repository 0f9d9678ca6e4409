/*
 * Turns the kernel's diskstats text into rows and tells by name which devices are left out by
 * default. ReadDiskstats loads the text into the caller's string and hands it to ParseDiskstats,
 * which appends one row per accepted line. IsDefaultExcludedDisk stands apart: parsing does not
 * apply it, so rows for partitions and loop devices are present too.
 */
#include "probes/disk/diskstats.hpp"

#include <string>

#include "probes/common/files.hpp"
#include "probes/common/lines.hpp"

namespace orbisk::probes::disk {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// True when `s` is one or more digits.
bool AllDigits(std::string_view s) {
  // Without this, a bare "loop" or "ram" would count as a numbered device.
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The length of the run of digits at the front of `s`.
std::size_t DigitRun(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

}  // namespace

bool IsDefaultExcludedDisk(std::string_view name) {
  // (ram|loop|fd) followed by digits only.
  for (std::string_view prefix : {"ram", "loop", "fd"}) {
    if (name.starts_with(prefix) && AllDigits(name.substr(prefix.size()))) return true;
  }
  // (h|s|v|xv)d, one letter, digits: a partition of an IDE, SCSI, virtio or Xen disk.
  std::string_view rest = name;
  if (rest.starts_with("xv")) {
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == 'h' || rest[0] == 's' || rest[0] == 'v')) {
    rest.remove_prefix(1);
  } else {
    rest = {};
  }
  // For sda1 the rest is "da1", which matches; for the whole disk sda it is "da", too short, so
  // the disk is kept.
  if (rest.size() >= 3 && rest[0] == 'd' && IsLower(rest[1]) && AllDigits(rest.substr(2))) {
    return true;
  }
  // nvme<digits>n<digits>p<digits>: a partition of an NVMe namespace.
  if (name.starts_with("nvme")) {
    // nvme0n1p2 leaves "0n1p2", then "1p2", then "2"; nvme0n1 ends after its second run of digits
    // and is kept.
    std::string_view s = name.substr(4);
    std::size_t n = DigitRun(s);
    if (n == 0 || n >= s.size() || s[n] != 'n') return false;
    s.remove_prefix(n + 1);
    n = DigitRun(s);
    if (n == 0 || n >= s.size() || s[n] != 'p') return false;
    return AllDigits(s.substr(n + 1));
  }
  return false;
}

void ParseDiskstats(std::string_view text, std::vector<DiskstatsRow>& rows) {
  common::ForEachLineIn(text, [&rows](std::string_view line) {
    DiskstatsRow row;
    std::uint64_t number = 0;
    // A return here leaves only the lambda, so the line is dropped and the next one is still
    // parsed. The range check must precede the narrowing cast.
    if (!common::ToUint64(common::NextField(line), number) || number > UINT32_MAX) return;
    row.major = static_cast<std::uint32_t>(number);
    if (!common::ToUint64(common::NextField(line), number) || number > UINT32_MAX) return;
    row.minor = static_cast<std::uint32_t>(number);
    row.name = common::NextField(line);
    if (row.name.empty()) return;
    for (;;) {
      std::string_view field = common::NextField(line);
      if (field.empty()) break;
      if (!common::ToUint64(field, number)) return;
      // Figures past the 17th are not stored, yet must still be numbers.
      if (row.count < row.stats.size()) row.stats[row.count++] = number;
    }
    if (row.count < 11) return;
    rows.push_back(row);
  });
}

Error ReadDiskstats(const common::HostPaths& roots, std::string& text,
                    std::vector<DiskstatsRow>& rows) {
  auto read = common::ReadFile(roots.Proc("diskstats"));
  if (read.err) return read.err;
  // The text must reach its final place before parsing, as the row names view it. Replacing it
  // invalidates the names of rows from an earlier read.
  text = std::move(read.value);
  ParseDiskstats(text, rows);
  return {};
}

}  // namespace orbisk::probes::disk
