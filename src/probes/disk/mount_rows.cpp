#include "probes/disk/mount_rows.hpp"

#include <array>
#include <span>

#include "probes/common/lines.hpp"
#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk {
namespace {

// The first out.size() fields of `text` split at runs of blanks, and how many it has. Only the
// blank separates: the kernel escapes it, the tab, the line feed and the backslash in a field.
std::size_t Fields(std::string_view text, std::span<std::string_view> out) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) {
      if (count < out.size()) out[count] = text.substr(start, i - start);
      ++count;
    }
  }
  return count;
}

// True when the comma-separated options hold the word "ro".
bool HasReadOnly(std::string_view opts) {
  while (!opts.empty()) {
    const std::size_t comma = opts.find(',');
    if (opts.substr(0, comma) == "ro") return true;
    if (comma == std::string_view::npos) break;
    opts.remove_prefix(comma + 1);
  }
  return false;
}

// 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
bool ParseMountinfoRow(std::string_view line, MountRow& row) {
  const std::size_t sep = line.find(" - ");
  if (sep == std::string_view::npos || line.find(" - ", sep + 3) != std::string_view::npos) {
    return false;
  }
  std::array<std::string_view, 6> mount;
  std::array<std::string_view, 3> super;
  if (Fields(line.substr(0, sep), mount) < mount.size() ||
      Fields(line.substr(sep + 3), super) < 2) {
    return false;
  }
  row.device.assign(super[1]);
  row.mountpoint = detail::unescapeFstab(mount[4]);
  row.fstype.assign(super[0]);
  row.read_only = HasReadOnly(mount[5]) || HasReadOnly(super[2]);
  return true;
}

// /dev/sda1 / ext4 rw,relatime 0 0: the kernel folds the filesystem's read-only flag into the
// mount's here.
bool ParseMountsRow(std::string_view line, MountRow& row) {
  std::array<std::string_view, 4> fields;
  if (Fields(line, fields) < fields.size()) return false;
  row.device.assign(fields[0]);
  row.mountpoint = detail::unescapeFstab(fields[1]);
  row.fstype.assign(fields[2]);
  row.read_only = HasReadOnly(fields[3]);
  return true;
}

}  // namespace

std::vector<MountRow> ParseMountRows(std::string_view text, bool mountinfo) {
  std::vector<MountRow> rows;
  MountRow row;
  common::ForEachLineIn(text, [&](std::string_view line) {
    if (mountinfo ? ParseMountinfoRow(line, row) : ParseMountsRow(line, row)) rows.push_back(row);
    return true;
  });
  return rows;
}

}  // namespace orbisk::probes::disk
