/*
 * Takes one reading from each probe in turn and stores the results side by side, errors included,
 * so that a failure does not stop the later probes. Filesystems joins the mount table to a batch
 * of usage queries by index. The overload without arguments gets its sources from the environment
 * and calls the other.
 */
#include "stat/metrics_sample.hpp"

#include <chrono>

#include "probes/cpu/detail.hpp"
#include "probes/disk/detail.hpp"
#include "probes/host/boot_time.hpp"
#include "probes/host/virtualization.hpp"
#include "probes/net/detail.hpp"
#include "stat/disk_report.hpp"

namespace orbisk::stat {
namespace {

Result<std::vector<FilesystemSample>> Filesystems(const MetricsSources& sources) {
  auto partitions = probes::disk::detail::readPartitions(sources.roots, true);
  // A failed partition list fails the whole result, whereas a failed query for one path stays in
  // that path's entry.
  if (partitions.err) return {{}, std::move(partitions.err)};
  std::vector<probes::disk::PartitionStat> kept;
  std::vector<std::string> paths;
  for (auto& p : partitions.value) {
    if (shouldSkipFilesystem(p.Fstype)) continue;
    // The path is copied before p is moved from. Both lists grow together, so index i means the
    // same partition in kept, paths and usages.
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

}  // namespace

MetricsSample TakeMetricsSample(const MetricsSources& sources) {
  // One set of roots for the whole sample: the readers that take them, where the probe's public
  // entry would look the environment up again.
  const auto& roots = sources.roots;
  MetricsSample s;
  // One clock reading serves both the sample's time and the boot time below, which gets it cut to
  // whole seconds: 1700.9 is passed as 1700.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  s.time = std::chrono::duration<double>(now).count();
  s.cpus = probes::cpu::detail::readTimes(roots, true);
  s.memory = probes::mem::MeminfoFields(roots);
  s.interfaces = probes::net::detail::readIOCounters(roots, true);
  s.filesystems = Filesystems(sources);
  s.boot_time = probes::host::detail::bootTimeAt(
      roots, probes::host::Virtualization().value,
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  s.procs = probes::host::Procs(roots);
  s.load = probes::host::LoadAvg(roots);
  s.uname = probes::host::Uname();
  s.os = probes::host::GetOSRelease(roots);
  // Takes no roots, as it describes the agent itself even when the roots point elsewhere.
  s.process = probes::process::Self();
  return s;
}

MetricsSample TakeMetricsSample() { return TakeMetricsSample(Sources::FromEnvironment()); }

}  // namespace orbisk::stat
