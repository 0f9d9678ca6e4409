#include "stat/metrics_sample.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "probes/disk/mount_table_watch.hpp"

namespace orbisk::stat {
namespace {

constexpr std::array<std::string_view, 24> kSkippedTypes{{
    "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2",   "configfs",
    "debugfs",    "devpts",      "devtmpfs",  "fusectl",  "hugetlbfs", "iso9660",
    "mqueue",     "nsfs",        "overlay",   "proc",     "procfs",    "pstore",
    "rpc_pipefs", "securityfs",  "selinuxfs", "squashfs", "sysfs",     "tracefs",
}};

// Trees left out whole, the folder itself included.
constexpr std::array<std::string_view, 6> kSkippedTrees{
    {"dev", "proc", "run", "sys", "mnt", "media"}};

// Trees whose mounts below are left out, the folder itself kept.
constexpr std::array<std::string_view, 2> kSkippedBelow{
    {"var/lib/docker/", "var/lib/containers/storage/"}};

// True when `rest`, what follows one of kSkippedBelow, names something below it: a first
// element of at least one character before the end or a slash, as a pattern whose "any
// character" stops at a line feed reads it.
bool NamesSomethingBelow(std::string_view rest) {
  const std::size_t line_feed = std::min(rest.find('\n'), rest.size());
  if (line_feed == rest.size()) return !rest.empty();
  const std::size_t slash = rest.find('/', 1);
  return slash != std::string_view::npos && slash < line_feed;
}

}  // namespace

bool MetricsSkipsMount(std::string_view mountpoint, std::string_view fstype) {
  if (std::find(kSkippedTypes.begin(), kSkippedTypes.end(), fstype) != kSkippedTypes.end()) {
    return true;
  }
  if (!mountpoint.starts_with('/')) return false;
  const std::string_view path = mountpoint.substr(1);
  for (std::string_view tree : kSkippedTrees) {
    if (path.starts_with(tree) && (path.size() == tree.size() || path[tree.size()] == '/')) {
      return true;
    }
  }
  for (std::string_view tree : kSkippedBelow) {
    if (path.starts_with(tree) && NamesSomethingBelow(path.substr(tree.size()))) return true;
  }
  return false;
}

namespace {

// The rows of `table` that /metrics keeps, and their mount points.
void KeepMetricsRows(const std::vector<probes::disk::MountRow>& table,
                     std::vector<probes::disk::MountRow>& kept, std::vector<std::string>& paths) {
  kept.clear();
  paths.clear();
  for (const auto& row : table) {
    if (MetricsSkipsMount(row.mountpoint, row.fstype)) continue;
    paths.push_back(row.mountpoint);
    kept.push_back(row);
  }
}

// True when statfs finds a filesystem read-only that its row shows writable: the kernel turned
// it read-only without a change to the mount table that a kept table would have been told of.
bool ReadOnlyUnseen(const std::vector<probes::disk::MountRow>& kept,
                    const std::vector<Result<probes::disk::UsageStat>>& usages) {
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!usages[i].err && usages[i].value.ReadOnly && !kept[i].read_only) return true;
  }
  return false;
}

// The mount table's rows that /metrics keeps, and their mount points; no calls yet.
Result<StartedFilesystems> KeptRows(const Sources& sources) {
  auto table = probes::disk::MountTableWatch::Shared().Rows(sources.roots);
  if (table.err) return {{}, std::move(table.err)};
  StartedFilesystems rows;
  rows.fresh = table.value.fresh;
  KeepMetricsRows(*table.value.rows, rows.kept, rows.paths);
  return {std::move(rows), {}};
}

// The rows kept and their usage, once the table is known to be up to date: read again when the
// usage shows what a kept table missed.
Result<std::vector<FilesystemSample>> Complete(
    const Sources& sources, StartedFilesystems rows,
    std::vector<Result<probes::disk::UsageStat>> usages) {
  if (!rows.fresh && ReadOnlyUnseen(rows.kept, usages)) {
    auto& watch = probes::disk::MountTableWatch::Shared();
    watch.Invalidate();
    auto table = watch.Rows(sources.roots);
    if (table.err) return {{}, std::move(table.err)};
    const std::vector<std::string> asked = std::move(rows.paths);
    KeepMetricsRows(*table.value.rows, rows.kept, rows.paths);
    if (rows.paths != asked) usages = sources.usage_all(rows.paths);  // the table changed meanwhile
  }
  std::vector<FilesystemSample> out;
  out.reserve(rows.kept.size());
  for (std::size_t i = 0; i < rows.kept.size(); ++i) {
    out.push_back({std::move(rows.kept[i]), std::move(usages[i])});
  }
  return {std::move(out), {}};
}

}  // namespace

Result<std::vector<FilesystemSample>> MetricsFilesystems(const Sources& sources) {
  auto rows = KeptRows(sources);
  if (rows.err) return {{}, std::move(rows.err)};
  auto usages = sources.usage_all(rows.value.paths);
  return Complete(sources, std::move(rows.value), std::move(usages));
}

Result<StartedFilesystems> StartMetricsFilesystems(const Sources& sources) {
  auto started = KeptRows(sources);
  if (!started.err) started.value.pieces = sources.usage_pieces(started.value.paths);
  return started;
}

Result<std::vector<FilesystemSample>> FinishMetricsFilesystems(
    const Sources& sources, StartedFilesystems started,
    std::span<const probes::common::BoundedResult> outcomes, std::chrono::milliseconds bound) {
  auto usages = started.pieces.Results(outcomes, bound);
  return Complete(sources, std::move(started), std::move(usages));
}

}  // namespace orbisk::stat
