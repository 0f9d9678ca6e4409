#include "probes/disk/detail.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::disk {
namespace {

using common::HostPaths;

// Splits a mount-table line at runs of blanks, and only there: the kernel escapes the blank, tab,
// line feed and backslash inside a field, but not a carriage return or other white space, which a
// mount point may hold (a USB stick's label). Stores the first out.size() fields and returns how
// many the text has.
std::size_t BlankFieldsInto(std::string_view text, std::span<std::string_view> out) {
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

// The last element of a path, as a shell's basename gives it.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool Kept(const PartitionStat& p, bool all, const std::vector<std::string>& filesystems) {
  if (all) return true;
  return p.Device != "none" && common::StringsHas(filesystems, p.Fstype);
}

// /dev/mapper/<name> is a link to the dm-N node; report the node itself.
void ResolveMapperDevice(const HostPaths& roots, PartitionStat& p) {
  if (!p.Device.starts_with("/dev/mapper/")) return;
  std::string path = roots.Dev(common::ReplaceAll(p.Device, "/dev", ""));
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) p.Device = resolved;
}

// The kernel shows the root filesystem's device as /dev/root when it was given on the kernel
// command line; the block-device link under sys names the real partition.
Error ResolveRootDevice(const HostPaths& roots, PartitionStat& p,
                        const std::string& device_number) {
  if (p.Device != "/dev/root") return {};
  std::string link = roots.Sys("/dev/block/" + device_number);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n < 0) return Error::FromErrno("readlink", link, errno);
  std::string_view name = LastElement(std::string_view(target, static_cast<std::size_t>(n)));
  p.Device.replace(p.Device.find("root"), 4, name);
  return {};
}

}  // namespace

namespace detail {

Result<std::optional<MountEntry>> parseMountinfoLine(std::string_view line,
                                                     std::string_view filename) {
  // Exactly one " - " separates the mount's fields from the filesystem's.
  const std::size_t sep = line.find(" - ");
  if (sep == std::string_view::npos || line.find(" - ", sep + 3) != std::string_view::npos) {
    return {std::nullopt, Error::New("found invalid mountinfo line in file " +
                                     std::string(filename) + ": " + std::string(line) + " ")};
  }
  // 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
  std::array<std::string_view, 6> fields;
  std::array<std::string_view, 2> super;
  if (BlankFieldsInto(line.substr(0, sep), fields) < fields.size() ||
      BlankFieldsInto(line.substr(sep + 3), super) < super.size()) {
    return {std::nullopt, {}};
  }

  MountEntry entry;
  entry.device_number = std::string(fields[2]);
  entry.stat.Device = std::string(super[1]);
  entry.stat.Mountpoint = unescapeFstab(fields[4]);
  entry.stat.Fstype = std::string(super[0]);
  entry.stat.Opts = std::string(fields[5]);
  // A root inside the filesystem other than its top: a bind mount or a subvolume.
  if (fields[3] != "/") entry.stat.Opts.insert(0, "bind,");
  return {std::move(entry), {}};
}

std::optional<PartitionStat> parseMountsLine(std::string_view line) {
  std::array<std::string_view, 4> fields;
  if (BlankFieldsInto(line, fields) < fields.size()) return std::nullopt;
  return PartitionStat{std::string(fields[0]), unescapeFstab(fields[1]), std::string(fields[2]),
                       std::string(fields[3])};
}

Result<std::vector<std::string>> getFileSystems(const HostPaths& roots) {
  auto lines = common::ReadLines(roots.Proc("filesystems"));
  if (lines.err) return {{}, lines.err};
  std::vector<std::string> types;
  for (const std::string& line : lines.value) {
    if (!line.starts_with("nodev")) {
      types.emplace_back(common::TrimSpace(line));
      continue;
    }
    // zfs is device-backed although the kernel module registers it as nodev.
    auto pieces = common::Split(line, "\t");
    if (pieces.size() == 2 && pieces[1] == "zfs") types.emplace_back("zfs");
  }
  return {std::move(types), {}};
}

Result<std::vector<PartitionStat>> readPartitions(const HostPaths& roots, bool all) {
  std::string filename = roots.Proc("1/mountinfo");
  auto lines = common::ReadLines(filename);
  const bool mountinfo = !lines.err;
  if (!mountinfo) {
    filename = roots.Proc("1/mounts");
    lines = common::ReadLines(filename);
    if (lines.err) return {{}, lines.err};
  }

  // Only the filtered list needs the kernel's device filesystems; the full one never uses them.
  Result<std::vector<std::string>> filesystems;
  if (!all) {
    filesystems = getFileSystems(roots);
    if (filesystems.err) return {{}, filesystems.err};
  }

  std::vector<PartitionStat> partitions;
  partitions.reserve(lines.value.size());
  for (const std::string& line : lines.value) {
    if (!mountinfo) {
      auto p = parseMountsLine(line);
      if (p && Kept(*p, all, filesystems.value)) partitions.push_back(std::move(*p));
      continue;
    }
    auto entry = parseMountinfoLine(line, filename);
    if (entry.err) return {{}, entry.err};
    if (!entry.value || !Kept(entry.value->stat, all, filesystems.value)) continue;
    PartitionStat& p = entry.value->stat;
    ResolveMapperDevice(roots, p);
    if (Error err = ResolveRootDevice(roots, p, entry.value->device_number)) return {{}, err};
    partitions.push_back(std::move(p));
  }
  return {std::move(partitions), {}};
}

}  // namespace detail

Result<std::vector<PartitionStat>> Partitions(bool all, const HostPaths& roots) {
  return detail::readPartitions(roots, all);
}

}  // namespace orbisk::probes::disk
