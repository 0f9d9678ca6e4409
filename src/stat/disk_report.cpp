#include "stat/disk_report.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "probes/common/output.hpp"
#include "probes/common/text.hpp"
#include "probes/disk/bounded_usage.hpp"

namespace orbisk::stat {
namespace {

using probes::common::WriteStdout;

constexpr std::array<std::string_view, 12> kSkippedFilesystems{
    "devfs",  "tmpfs",   "devtmpfs", "none",    "proc",       "sysfs",
    "cgroup", "cgroup2", "pstore",   "debugfs", "securityfs", "autofs",
};

// A df column: all decimal digits, or 0; a number too large for 64 bits saturates.
std::uint64_t DfNumber(std::string_view field) {
  if (field.empty()) return 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return value;
}

}  // namespace

bool shouldSkipFilesystem(std::string_view fstype) {
  for (std::string_view skipped : kSkippedFilesystems) {
    if (fstype == skipped) return true;
  }
  return false;
}

Result<DiskUsage> parseDfOutput(std::string_view output) {
  auto lines = probes::common::Split(output, "\n");
  if (lines.size() < 2) return {{}, Error::New("df命令输出格式不正确")};
  auto fields = probes::common::Fields(lines[1]);
  if (fields.size() < 5) return {{}, Error::New("df命令输出字段不足")};
  // Sizes are in 1024-byte blocks.
  return {
      DiskUsage{DfNumber(fields[1]) << 10, DfNumber(fields[2]) << 10, DfNumber(fields[3]) << 10},
      {}};
}

Result<DiskUsage> getDiskInfoFromCommand(const std::string& path,
                                         const probes::common::Invoker& invoker) {
  auto run = invoker.Command("df", {"-k", "-P", path});
  if (run.err) return {{}, Error::New("执行df命令失败: " + run.err.message())};
  return parseDfOutput(run.value);
}

Result<DiskUsage> getDiskInfoFromCommand(const std::string& path) {
  return getDiskInfoFromCommand(path, *DefaultDiskProbes().invoker);
}

namespace {

// The "disk" member from the usage of "/", or from df when that failed, or zeros.
void ReportRoot(DiskSections& doc, const Result<probes::disk::UsageStat>& usage,
                const DiskProbes& probes) {
  if (!usage.err) {
    doc.disk = DiskUsage{usage.value.Total, usage.value.Used, usage.value.Free};
    return;
  }
  WriteStdout("使用disk.Usage获取硬盘信息失败: " + usage.err.message() + "，尝试备用方法\n");
  auto fallback = getDiskInfoFromCommand("/", *probes.invoker);
  if (!fallback.err) {
    doc.disk = fallback.value;
    WriteStdout("已使用备用方法获取硬盘信息\n");
    return;
  }
  WriteStdout("备用方法也失败: " + fallback.err.message() + "，使用默认值\n");
  doc.disk = DiskUsage{};
}

// The "disks" member from the partition list; `usage_of(k, mount point)` gives the usage of the
// k-th partition that is not of a skipped type.
template <class UsageOf>
void ReportPartitions(DiskSections& doc,
                      const Result<std::vector<probes::disk::PartitionStat>>& partitions,
                      UsageOf usage_of) {
  if (partitions.err) {
    WriteStdout("获取分区信息失败: " + partitions.err.message() + "\n");
    return;
  }
  std::vector<PartitionUsage> disks;
  std::size_t queried = 0;
  for (const auto& p : partitions.value) {
    if (shouldSkipFilesystem(p.Fstype)) continue;
    const Result<probes::disk::UsageStat>& usage = usage_of(queried++, p.Mountpoint);
    if (usage.err) {
      WriteStdout("获取分区 " + p.Mountpoint + " 使用情况失败: " + usage.err.message() + "\n");
      continue;
    }
    // Pseudo filesystems outside the skip set (mqueue, bpf, ...) report no size.
    if (usage.value.Total == 0) continue;
    disks.push_back(PartitionUsage{p.Device, p.Mountpoint, p.Fstype, usage.value.Total,
                                   usage.value.Used, usage.value.Free, usage.value.UsedPercent});
  }
  doc.disks = std::move(disks);
}

}  // namespace

void getDiskData(DiskSections& doc, const DiskProbes& probes) {
  ReportRoot(doc, probes.usage("/"), probes);
}

void getAllPartitionsData(DiskSections& doc, const DiskProbes& probes) {
  Result<probes::disk::UsageStat> last;
  ReportPartitions(
      doc, probes.partitions(), [&](std::size_t, const std::string& mount) -> const auto& {
        last = probes.usage(mount);
        return last;
      });
}

void getDiskSections(DiskSections& doc, const DiskProbes& probes, const UsageAllFunc& usage_all) {
  // The mount table first, so that every statfs call can go out at once; its failure is reported
  // in its place, after the root's lines.
  auto partitions = probes.partitions();
  std::vector<std::string> paths{"/"};
  if (!partitions.err) {
    for (const auto& p : partitions.value) {
      if (!shouldSkipFilesystem(p.Fstype)) paths.push_back(p.Mountpoint);
    }
  }
  std::vector<Result<probes::disk::UsageStat>> usages = usage_all(paths);
  ReportRoot(doc, usages[0], probes);
  ReportPartitions(
      doc,
      partitions, [&](std::size_t k, const std::string&) -> const auto& { return usages[k + 1]; });
}

const DiskProbes& DefaultDiskProbes() {
  // df's standard error is not its answer: a warning there would be read as the header line.
  static const probes::common::InvokeStdout invoke;
  static const DiskProbes defaults{
      [] { return probes::disk::Partitions(true); },
      [](const std::string& path) { return probes::disk::DefaultBoundedUsage().Usage(path); },
      &invoke,
  };
  return defaults;
}

void getDiskData(DiskSections& doc) { getDiskData(doc, DefaultDiskProbes()); }

void getAllPartitionsData(DiskSections& doc) { getAllPartitionsData(doc, DefaultDiskProbes()); }

void getDiskSections(DiskSections& doc) {
  getDiskSections(doc, DefaultDiskProbes(), [](const std::vector<std::string>& paths) {
    return probes::disk::DefaultBoundedUsage().UsageAll(paths);
  });
}

}  // namespace orbisk::stat
