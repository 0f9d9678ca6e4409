#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbisk::probes::disk {

/// One line of the mount table as the kernel writes it: the source and the type as they stand,
/// the mount point unescaped, and whether the mount or its filesystem is read-only.
struct MountRow {
  std::string device;
  std::string mountpoint;
  std::string fstype;
  bool read_only = false;
};

/// The rows of a mountinfo text (`mountinfo` true) or of a mounts text, in their order. A line
/// with too few fields, or a mountinfo line without exactly one " - ", is skipped.
std::vector<MountRow> ParseMountRows(std::string_view text, bool mountinfo);

}  // namespace orbisk::probes::disk
