#include "stat/metrics_sample.hpp"

#include <string>

#include "probes/disk/detail.hpp"
#include "stat/disk_report.hpp"

namespace orbisk::stat {

Result<std::vector<FilesystemSample>> MetricsFilesystems(const Sources& sources) {
  auto partitions = probes::disk::detail::readPartitions(sources.roots, true);
  if (partitions.err) return {{}, std::move(partitions.err)};
  std::vector<probes::disk::PartitionStat> kept;
  std::vector<std::string> paths;
  for (auto& p : partitions.value) {
    if (shouldSkipFilesystem(p.Fstype)) continue;
    paths.push_back(p.Mountpoint);
    kept.push_back(std::move(p));
  }
  auto usages = sources.usage_all(paths);
  std::vector<FilesystemSample> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Pseudo filesystems outside the skip set (mqueue, bpf, ...) report no size.
    if (!usages[i].err && usages[i].value.Total == 0) continue;
    out.push_back({std::move(kept[i]), std::move(usages[i])});
  }
  return {std::move(out), {}};
}

}  // namespace orbisk::stat
