#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::disk {

/// One line of /proc/diskstats: the device numbers and name, and the kernel's I/O figures in
/// its order (Documentation/admin-guide/iostats.rst): reads completed, reads merged, sectors
/// read, ms reading; writes completed, merged, sectors written, ms writing; I/Os in progress, ms
/// doing I/O, weighted ms; then (4.18+) discards completed, merged, sectors, ms; then (5.5+)
/// flush requests completed, ms flushing. `count` says how many the line had (11, 15 or 17;
/// more are ignored).
struct DiskstatsRow {
  std::string_view name;  // a view into the text that was parsed
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::array<std::uint64_t, 17> stats{};
  std::size_t count = 0;
};

/// The figure indexes of DiskstatsRow::stats.
enum DiskstatsField : std::size_t {
  kReadsCompleted,
  kReadsMerged,
  kSectorsRead,
  kReadMs,
  kWritesCompleted,
  kWritesMerged,
  kSectorsWritten,
  kWriteMs,
  kIosInProgress,
  kIoMs,
  kWeightedIoMs,
  kDiscardsCompleted,
  kDiscardsMerged,
  kSectorsDiscarded,
  kDiscardMs,
  kFlushesCompleted,
  kFlushMs,
};

/// Appends a row per device line of `text`. A line with fewer than 11 figures, or a field that
/// is not a number, is skipped: one odd line costs that device, never the others.
void ParseDiskstats(std::string_view text, std::vector<DiskstatsRow>& rows);

/// True for the devices that disk I/O figures leave out by default, as the host exporter does:
/// RAM disks, loop devices, floppies and partitions (ram0, loop3, fd0, sda1, hdb2, vda1, xvda1,
/// nvme0n1p2).
bool IsDefaultExcludedDisk(std::string_view name);

/// Reads roots.Proc("diskstats") into `text` (which the rows then view) and parses it.
Error ReadDiskstats(const common::HostPaths& roots, std::string& text,
                    std::vector<DiskstatsRow>& rows);

}  // namespace orbisk::probes::disk
