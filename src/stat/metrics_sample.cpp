#include "stat/metrics_sample.hpp"

#include <algorithm>
#include <array>
#include <string>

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

Result<std::vector<FilesystemSample>> MetricsFilesystems(const Sources& sources) {
  auto rows = probes::disk::ReadMountRows(sources.roots);
  if (rows.err) return {{}, std::move(rows.err)};
  std::vector<probes::disk::MountRow> kept;
  std::vector<std::string> paths;
  for (auto& row : rows.value) {
    if (MetricsSkipsMount(row.mountpoint, row.fstype)) continue;
    paths.push_back(row.mountpoint);
    kept.push_back(std::move(row));
  }
  auto usages = sources.usage_all(paths);
  std::vector<FilesystemSample> out;
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out.push_back({std::move(kept[i]), std::move(usages[i])});
  }
  return {std::move(out), {}};
}

}  // namespace orbisk::stat
