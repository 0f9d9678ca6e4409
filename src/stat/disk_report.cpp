/*
 * Builds the disk part of the status document. getDiskSections reads the mount table, asks for the
 * usage of "/" and the wanted mounts in one batch, then hands the first result to getDiskData and
 * the rest to getAllPartitionsData. Results are matched to partitions by position alone, so both
 * sides must apply the same filesystem filter in the same order. Failures become console lines,
 * and the root falls back to df, then to zeros.
 */
#include "stat/disk_report.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "base/console.hpp"
#include "probes/common/text.hpp"

namespace orbisk::stat {
namespace {

using base::WriteStdout;

constexpr std::array<std::string_view, 12> kSkippedFilesystems{
    "devfs",  "tmpfs",   "devtmpfs", "none",    "proc",       "sysfs",
    "cgroup", "cgroup2", "pstore",   "debugfs", "securityfs", "autofs",
};

// A df column: all decimal digits, or 0; a number too large for 64 bits saturates.
std::uint64_t DfNumber(std::string_view field) {
  if (field.empty()) return 0;
  for (char c : field) {
    // Without this check from_chars would take the leading digits of "12K" and give 12; here such
    // a column reads as 0, and so does "-".
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // On overflow from_chars leaves the value untouched, so without this line a huge size would come
  // out as 0.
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
  // For "/dev/sda1 1000 400 600 40% /" the second to fourth columns are used, and the size becomes
  // 1000 << 10 = 1024000 bytes. The fifth must be there but is not read.
  if (fields.size() < 5) return {{}, Error::New("df命令输出字段不足")};
  // Sizes are in 1024-byte blocks.
  return {
      DiskUsage{DfNumber(fields[1]) << 10, DfNumber(fields[2]) << 10, DfNumber(fields[3]) << 10},
      {}};
}

Result<DiskUsage> getDiskInfoFromCommand(const std::string& path,
                                         const probes::common::Invoker& invoker) {
  // The -P format keeps each filesystem on one line, even with a long device name, which the
  // parser's use of the second line relies on.
  auto run = invoker.Command("df", {"-k", "-P", path});
  if (run.err) return {{}, Error::New("执行df命令失败: " + run.err.message())};
  return parseDfOutput(run.value);
}

void getDiskData(DiskSections& doc, const Result<probes::disk::UsageStat>& root_usage,
                 const probes::common::Invoker& invoker, const std::string& root_path) {
  if (!root_usage.err) {
    doc.disk = DiskUsage{root_usage.value.Total, root_usage.value.Used, root_usage.value.Free};
    return;
  }
  WriteStdout("使用disk.Usage获取硬盘信息失败: " + root_usage.err.message() + "，尝试备用方法\n");
  auto fallback = getDiskInfoFromCommand(root_path, invoker);
  if (!fallback.err) {
    doc.disk = fallback.value;
    WriteStdout("已使用备用方法获取硬盘信息\n");
    return;
  }
  WriteStdout("备用方法也失败: " + fallback.err.message() + "，使用默认值\n");
  // Assigned explicitly, so figures already in the document do not survive a double failure.
  doc.disk = DiskUsage{};
}

void getAllPartitionsData(DiskSections& doc,
                          const Result<std::vector<probes::disk::PartitionStat>>& partitions,
                          std::span<const Result<probes::disk::UsageStat>> usages) {
  if (partitions.err) {
    WriteStdout("获取分区信息失败: " + partitions.err.message() + "\n");
    return;
  }
  std::vector<PartitionUsage> disks;
  std::size_t queried = 0;
  for (const auto& p : partitions.value) {
    if (shouldSkipFilesystem(p.Fstype)) continue;
    // The index moves on for every partition that is not skipped, before the error and size
    // checks, so a failed mount does not shift the others. With proc, ext4 and xfs listed, ext4
    // takes usages[0] and xfs usages[1]. The span must hold that many results.
    const Result<probes::disk::UsageStat>& usage = usages[queried++];
    if (usage.err) {
      WriteStdout("获取分区 " + p.Mountpoint + " 使用情况失败: " + usage.err.message() + "\n");
      continue;
    }
    // Pseudo filesystems outside the skip set (mqueue, bpf, ...) report no size.
    if (usage.value.Total == 0) continue;
    disks.push_back(PartitionUsage{p.Device, p.Mountpoint, p.Fstype, usage.value.Total,
                                   usage.value.Used, usage.value.Free, usage.value.UsedPercent});
  }
  // Set even when no partition qualified: an empty list differs from the unset member that an
  // unreadable mount table leaves.
  doc.disks = std::move(disks);
}

void getDiskSections(DiskSections& doc, const DiskProbes& probes) {
  // The mount table first, so that every statfs call can go out at once; its failure is reported
  // in its place, after the root's lines.
  auto partitions = probes.partitions();
  // The root goes first, so its result is at index 0 whether or not the mount table could be read.
  // If the table lists "/" too, it is asked for twice.
  std::vector<std::string> paths{"/"};
  if (!partitions.err) {
    for (const auto& p : partitions.value) {
      if (!shouldSkipFilesystem(p.Fstype)) paths.push_back(p.Mountpoint);
    }
  }
  const std::vector<Result<probes::disk::UsageStat>> usages = probes.usage_all(paths);
  getDiskData(doc, usages[0], *probes.invoker, probes.root_path);
  // Dropping the root's result lines the rest up with the partitions that passed the filter.
  getAllPartitionsData(doc, partitions, std::span(usages).subspan(1));
}

DiskProbes DiskProbesFrom(const Sources& sources) {
  // The roots are copied into the function, which therefore does not refer back to the sources.
  // The runner is a static object, so its pointer stays valid too.
  return {[roots = sources.roots] { return probes::disk::Partitions(true, roots); },
          sources.usage_all, &DfRunner(), sources.root_path};
}

const probes::common::Invoker& DfRunner() {
  // df's standard error is not its answer: a warning there would be read as the header line.
  static const probes::common::InvokeStdout invoke;
  return invoke;
}

}  // namespace orbisk::stat
