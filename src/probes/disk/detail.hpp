#pragma once

// The readers of the disk probe and their parsers, reached directly by tests and benchmarks.

#include <sys/vfs.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/disk/disk.hpp"

namespace orbisk::probes::disk::detail {

/// A statfs bound as its time-out message names it: "2s" for whole seconds, "500ms" otherwise.
std::string BoundText(std::chrono::milliseconds bound);

/// A mount-table entry before filtering and device rewriting, with its major:minor number
/// (empty in the mounts format).
struct MountEntry {
  PartitionStat stat;
  std::string device_number;
};

/// One line of a mountinfo file, its fields split at blanks only (the kernel leaves a carriage
/// return or other white space in a mount point as it is). Empty for a line with too few fields
/// (the caller skips it);
/// fails with "found invalid mountinfo line in file <filename>: <line> " when the line does not
/// hold exactly one " - ". A root other than "/" marks a bind mount: "bind," before the options.
Result<std::optional<MountEntry>> parseMountinfoLine(std::string_view line,
                                                     std::string_view filename);

/// One line of a mounts file (device, mount point, type, options), split at blanks only as
/// mountinfo is; empty with fewer than four fields.
std::optional<PartitionStat> parseMountsLine(std::string_view line);

/// The device-backed filesystem types: the lines of roots.Proc("filesystems") not marked nodev,
/// plus zfs, which the kernel lists as nodev.
Result<std::vector<std::string>> getFileSystems(const common::HostPaths& roots);

/// Partitions below the given roots.
Result<std::vector<PartitionStat>> readPartitions(const common::HostPaths& roots, bool all);

/// The name of the statfs type number (f_type), or the empty text for a number not in the table.
std::string getFsType(const struct ::statfs& st);

/// Undoes the kernel's escapes in a mount-table field. The text is read as the body of a
/// double-quoted string literal (\040, \x20, \u00e9, \n, \\ ...); when it is not a valid body of
/// that kind it is returned unchanged.
std::string unescapeFstab(std::string_view text);

/// The usage record for `path` from statfs figures. Sizes use f_bsize; reserved blocks count as
/// neither used nor free.
UsageStat usageFromStatfs(const std::string& path, const struct ::statfs& st);

/// statfs of `path` below the folder open as `root_fd`, for kernels that cannot resolve below a
/// folder themselves: the path is cleaned lexically (no ".." above the folder), then each element
/// is opened without following links; a symbolic link on the way fails with ELOOP. 0, or -1 with
/// errno set.
int statfsByElements(int root_fd, const char* path, struct ::statfs* out);

}  // namespace orbisk::probes::disk::detail
