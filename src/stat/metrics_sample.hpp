#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/bounded_call.hpp"
#include "probes/disk/disk.hpp"
#include "probes/disk/mount_rows.hpp"
#include "stat/sources.hpp"

namespace orbisk::stat {

/// One filesystem of the mount table and its usage, or why there is none (its statfs failed or
/// timed out).
struct FilesystemSample {
  probes::disk::MountRow mount;
  Result<probes::disk::UsageStat> usage;
};

/// True for a mount that /metrics leaves out, as the host exporter's filesystem collector does
/// with its defaults: mount points at or below /dev, /proc, /run, /sys, /mnt and /media, and
/// below /var/lib/docker/ and /var/lib/containers/storage/ (where containers' layers are
/// mounted); and the kernel's and the container runtimes' virtual types (autofs, binfmt_misc,
/// bpf, cgroup, cgroup2, configfs, debugfs, devpts, devtmpfs, fusectl, hugetlbfs, iso9660, mqueue,
/// nsfs, overlay, proc, procfs, pstore, rpc_pipefs, securityfs, selinuxfs, squashfs, sysfs,
/// tracefs). tmpfs, ramfs and the others stay, of size 0 or not.
bool MetricsSkipsMount(std::string_view mountpoint, std::string_view fstype);

/// The filesystems of /metrics with their usage: every row of the mount table of process 1 that
/// MetricsSkipsMount keeps, in its order (a mount point given twice comes twice; the writer keeps
/// the first of equal label sets), each asked with one bounded statfs; those whose statfs failed
/// are kept, with the error. This is not the status document's "disks", which has its own rules.
/// Blocking (reads the mount table, statfs through `sources.usage_all`): run it off the I/O
/// thread. Fails with the mount table's error.
Result<std::vector<FilesystemSample>> MetricsFilesystems(const Sources& sources);

/// MetricsFilesystems in two halves, for a scrape that runs the statfs calls on the helper of its
/// other bounded work: the mount table read, the rows kept, and their calls
/// (`sources.usage_pieces`, which must be set) to be run.
struct StartedFilesystems {
  std::vector<probes::disk::MountRow> kept;
  std::vector<std::string> paths;
  probes::disk::UsagePieces pieces;
  bool fresh = false;  // the table was read for this call, not kept from an earlier one
};
/// The first half: fails with the mount table's error.
Result<StartedFilesystems> StartMetricsFilesystems(const Sources& sources);
/// The second half, from what became of the calls (in the order of `started.paths`) under the
/// time limit `bound`: MetricsFilesystems' answer.
Result<std::vector<FilesystemSample>> FinishMetricsFilesystems(
    const Sources& sources, StartedFilesystems started,
    std::span<const probes::common::BoundedResult> outcomes, std::chrono::milliseconds bound);

}  // namespace orbisk::stat
