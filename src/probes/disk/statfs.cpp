#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <cstdint>

#include "probes/disk/detail.hpp"
#include "probes/disk/disk.hpp"

namespace orbisk::probes::disk {

namespace detail {

UsageStat usageFromStatfs(const std::string& path, const struct ::statfs& st) {
  const auto bsize = static_cast<std::uint64_t>(st.f_bsize);
  UsageStat usage;
  usage.Path = unescapeFstab(path);
  usage.Fstype = getFsType(st);
  usage.Total = static_cast<std::uint64_t>(st.f_blocks) * bsize;
  usage.Free = static_cast<std::uint64_t>(st.f_bavail) * bsize;
  usage.InodesTotal = static_cast<std::uint64_t>(st.f_files);
  usage.InodesFree = static_cast<std::uint64_t>(st.f_ffree);
  usage.ReadOnly = (st.f_flags & ST_RDONLY) != 0;

  // Some filesystems report more free file nodes than nodes in all; nothing sensible follows.
  if (usage.InodesTotal < usage.InodesFree) return usage;

  usage.InodesUsed = usage.InodesTotal - usage.InodesFree;
  usage.Used =
      (static_cast<std::uint64_t>(st.f_blocks) - static_cast<std::uint64_t>(st.f_bfree)) * bsize;
  if (usage.InodesTotal != 0) {
    usage.InodesUsedPercent =
        static_cast<double>(usage.InodesUsed) / static_cast<double>(usage.InodesTotal) * 100.0;
  }
  // Blocks reserved for the superuser are neither used nor available, so the share is taken of
  // used + available, as df shows it, not of the total.
  const std::uint64_t usable = usage.Used + usage.Free;
  if (usable != 0) {
    usage.UsedPercent = static_cast<double>(usage.Used) / static_cast<double>(usable) * 100.0;
  }
  return usage;
}

}  // namespace detail

}  // namespace orbisk::probes::disk
