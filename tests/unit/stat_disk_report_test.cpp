#include "stat/disk_report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/disk/bounded_usage.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/stuck_mount.hpp"
#include "support/temp_tree.hpp"
#include "support/time_scale.hpp"

namespace orbisk::stat {
namespace {

using probes::disk::BoundedUsage;
using probes::disk::PartitionStat;
using probes::disk::UsageStat;
using Clock = std::chrono::steady_clock;

// Runs `fn` with file descriptor 1 pointed at a temporary file; returns what was written.
template <class F>
std::string CaptureStdout(F&& fn) {
  // Held for the whole call, because the last statement still reads the file back.
  orbisk::testing::TempTree tree;
  const std::string path = tree.Write("stdout", "");
  // Text that stdio buffered before this call would otherwise be flushed into the temporary file
  // and show up in the result.
  std::fflush(stdout);
  // The close-on-exec flag stays with this descriptor; the copy that dup2 makes on descriptor 1
  // does not inherit it, so child processes started by `fn` write to the file too.
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  // Keeps the real standard output open under a second number so that it can be put back
  // afterwards.
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  fn();
  // Has to come before descriptor 1 is restored, or text still in the stdio buffer would go to the
  // real output and be missing from the result.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return probes::common::ReadFile(path).value;
}

// Answers any command with one canned result and records the call, so a test can tell whether df
// was run and with which arguments.
class FakeInvoker : public probes::common::Invoker {
 public:
  explicit FakeInvoker(Result<std::string> result) : result_(std::move(result)) {}
  // The interface makes this const, which is why the recording members are mutable. `calls` adds
  // up over the object's life, while `argv` holds just the latest command, name first.
  Result<std::string> Command(const std::string& name,
                              const std::vector<std::string>& args) const override {
    ++calls;
    argv = {name};
    argv.insert(argv.end(), args.begin(), args.end());
    return result_;
  }
  // The deadline is ignored. Forwarding to Command means a call through either entry point is
  // counted once.
  Result<std::string> CommandWithContext(Clock::time_point, const std::string& name,
                                         const std::vector<std::string>& args) const override {
    return Command(name, args);
  }
  mutable int calls = 0;
  mutable std::vector<std::string> argv;

 private:
  Result<std::string> result_;
};

// Ends in a line feed, so on its own it still yields an empty second line. The parser tells that
// case (too few fields) from a header with no line feed (wrong format).
const char kDfHeader[] = "Filesystem     1024-blocks     Used Available Capacity Mounted on\n";

// The figures are taken as given and need not add up: 1000 total with 600 used and 300 free is
// accepted. Fields not set here keep their defaults.
UsageStat Sized(std::uint64_t total, std::uint64_t used, std::uint64_t free, double percent) {
  UsageStat u;
  u.Total = total;
  u.Used = used;
  u.Free = free;
  u.UsedPercent = percent;
  return u;
}

// statfs figures by mount point: total = blocks KiB, used = half of them, free = a quarter.
using UsageFn = std::function<Result<UsageStat>(const std::string& path)>;
using Listing = Result<std::vector<PartitionStat>>;

// The usages getDiskSections fetches for a partition list, one path after the other: those of
// the partitions not of a skipped type, in order.
std::vector<Result<UsageStat>> KeptUsages(const std::vector<PartitionStat>& list,
                                          const UsageFn& usage) {
  // Holds one entry per kept partition, not per listed one, so whoever pairs the two must apply
  // the same skip test while walking the list. Eight partitions of which two are skipped give six
  // usages.
  std::vector<Result<UsageStat>> usages;
  for (const PartitionStat& p : list) {
    // A failed lookup is stored as well; dropping it would shift the later results onto the wrong
    // partitions.
    if (!shouldSkipFilesystem(p.Fstype)) usages.push_back(usage(p.Mountpoint));
  }
  return usages;
}

// Sizes follow from the length of the path, so different mounts tend to get different figures:
// "/srv" has 4 characters, giving 400 blocks of 1 KiB, 200 free and 100 available.
int FakeStatfs(const char* path, struct ::statfs* out) {
  std::string p = path;
  if (p == "/dev/mqueue" || p == "/empty") return 0;  // a pseudo filesystem: no size
  out->f_bsize = 1024;
  out->f_blocks = p.size() * 100;
  out->f_bfree = p.size() * 50;
  out->f_bavail = p.size() * 25;
  out->f_files = 10;
  out->f_ffree = 5;
  return 0;
}

TEST(ShouldSkipFilesystem, ExactMatchOnTheTwelveVirtualTypes) {
  for (const char* skipped : {"devfs", "tmpfs", "devtmpfs", "none", "proc", "sysfs", "cgroup",
                              "cgroup2", "pstore", "debugfs", "securityfs", "autofs"}) {
    EXPECT_TRUE(shouldSkipFilesystem(skipped)) << skipped;
  }
  // Near misses in case, suffix and prefix, plus the empty string, pin a case-sensitive comparison
  // of the whole name. mqueue is kept here although it has no size; getAllPartitionsData drops it
  // later by its zero total.
  for (const char* kept : {"TMPFS", "tmpfs2", "tmp", "", "overlay", "squashfs", "nfs", "fuse.sshfs",
                           "mqueue", "ext4"}) {
    EXPECT_FALSE(shouldSkipFilesystem(kept)) << kept;
  }
}

// The second to fourth fields are counts of 1024-byte blocks and come back as bytes: 20511356
// blocks become 21003628544.
TEST(ParseDfOutput, CapturedOutputs) {
  // An empty `err` stands for success. Failing cases leave `want` at zeros, so they also check
  // that no partial figures come back.
  struct Case {
    const char* name;
    std::string output;
    std::string err;
    DiskUsage want;
  };
  const std::uint64_t kMax = UINT64_MAX;
  // Some rows need a closer look. Four fields are refused even though all three numbers are
  // present. A sign is not accepted, so "+7" reads as 0 while the 5 beside it gives 5120. A count
  // beyond 64 bits is first clamped to 2^64-1, and the shift by ten then drops the top bits,
  // leaving 2^64-1024.
  const Case cases[] = {
      {"worked example",
       std::string(kDfHeader) + "/dev/sda1 20511356 10240000 9205000 53% /\n",
       "",
       {21003628544u, 10485760000u, 9425920000u}},
      {"no final line feed",
       std::string(kDfHeader) + "/dev/vda 264212084 16778476 83558712 17% /",
       "",
       {264212084ull << 10, 16778476ull << 10, 83558712ull << 10}},
      {"only the first line after the header counts",
       std::string(kDfHeader) + "a 1 2 3 1% /\nb 9 9 9 9% /b\n",
       "",
       {1024, 2048, 3072}},
      {"header and a line feed", kDfHeader, "df命令输出字段不足", {}},
      {"header without a line feed",
       "Filesystem 1024-blocks Used Available Capacity Mounted on",
       "df命令输出格式不正确",
       {}},
      {"empty", "", "df命令输出格式不正确", {}},
      {"four fields", std::string(kDfHeader) + "/dev/sda1 1 2 3\n", "df命令输出字段不足", {}},
      {"non-numeric fields read as 0",
       std::string(kDfHeader) + "proc - 5 +7 - /proc\n",
       "",
       {0, 5120, 0}},
      {"beyond 64 bits saturates before the shift",
       std::string(kDfHeader) + "big 99999999999999999999 0 1 0% /\n",
       "",
       {kMax << 10, 0, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseDfOutput(c.output);
    // With no error the message is empty, so this one comparison covers both success and failure.
    EXPECT_EQ(got.err.message(), c.err);
    EXPECT_EQ(got.value.total, c.want.total);
    EXPECT_EQ(got.value.used, c.want.used);
    EXPECT_EQ(got.value.free, c.want.free);
  }
}

TEST(GetDiskInfoFromCommand, RunsDfAndWrapsItsFailure) {
  FakeInvoker ok(Result<std::string>{std::string(kDfHeader) + "/dev/sda1 4 2 1 67% /\n", {}});
  auto got = getDiskInfoFromCommand("/", ok);
  ASSERT_FALSE(got.err) << got.err.message();
  // -k fixes the unit to 1024 bytes, which the conversion relies on. -P keeps each filesystem on a
  // single line, which matters because the parser reads just the first line after the header.
  EXPECT_EQ(ok.argv, (std::vector<std::string>{"df", "-k", "-P", "/"}));
  EXPECT_EQ(got.value.total, 4096u);

  // The command returns text as well as an error. The error wins: its message is wrapped and the
  // text is not parsed.
  FakeInvoker failing(Result<std::string>{"df: /: No such file\n", Error::New("exit status 1")});
  auto failed = getDiskInfoFromCommand("/", failing);
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.message(), "执行df命令失败: exit status 1");
}

// Runs the host's own df, so only properties that hold on any machine are checked. The total is a
// multiple of 1024 because it was converted from whole blocks.
TEST(GetDiskInfoFromCommand, RealDf) {
  auto got = getDiskInfoFromCommand("/", probes::common::Invoke());
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_GT(got.value.total, 0u);
  EXPECT_EQ(got.value.total % 1024, 0u);
}

TEST(GetDiskData, UsageOfRoot) {
  // Set up to fail, so an unwanted fallback would show up in the printed lines as well as in the
  // call count.
  FakeInvoker df(Result<std::string>{"", Error::New("not expected")});
  UsageFn usage = [](const std::string& path) -> Result<UsageStat> {
    EXPECT_EQ(path, "/");
    return {Sized(1000, 600, 300, 66.6), {}};
  };
  DiskSections doc;
  std::string out = CaptureStdout([&] { getDiskData(doc, usage("/"), df); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(df.calls, 0);
  EXPECT_EQ(doc.disk.total, 1000u);
  EXPECT_EQ(doc.disk.used, 600u);
  EXPECT_EQ(doc.disk.free, 300u);
}

// Walks both stages of the fallback: a failed usage lookup replaced by df figures, then a df
// answer that cannot be parsed either.
TEST(GetDiskData, FallsBackToDfThenToZeros) {
  auto failing_usage = [](const std::string&) -> Result<UsageStat> {
    return {{}, Error::New("statfs /: input/output error")};
  };

  FakeInvoker df(Result<std::string>{
      std::string(kDfHeader) + "/dev/sda1 20511356 10240000 9205000 53% /\n", {}});
  DiskSections doc;
  std::string out = CaptureStdout([&] { getDiskData(doc, failing_usage("/"), df); });
  EXPECT_EQ(out,
            "使用disk.Usage获取硬盘信息失败: statfs /: input/output error，尝试备用方法\n"
            "已使用备用方法获取硬盘信息\n");
  EXPECT_EQ(doc.disk.total, 21003628544u);
  EXPECT_EQ(doc.disk.used, 10485760000u);
  EXPECT_EQ(doc.disk.free, 9425920000u);

  // The command itself succeeds here; the missing data line makes parsing fail, and that counts as
  // a failure of the fallback too.
  FakeInvoker short_df(Result<std::string>{kDfHeader, {}});
  DiskSections zeros;
  // Starts from non-zero figures to show that the last resort writes zeros instead of leaving the
  // old values in place.
  zeros.disk = DiskUsage{1, 2, 3};
  out = CaptureStdout([&] { getDiskData(zeros, failing_usage("/"), short_df); });
  EXPECT_EQ(out,
            "使用disk.Usage获取硬盘信息失败: statfs /: input/output error，尝试备用方法\n"
            "备用方法也失败: df命令输出字段不足，使用默认值\n");
  EXPECT_EQ(zeros.disk.total, 0u);
  EXPECT_EQ(zeros.disk.used, 0u);
  EXPECT_EQ(zeros.disk.free, 0u);
}

TEST(GetDiskData, DfWarningOnStandardErrorIsNotTakenForItsOutput) {
  // A df that complains on standard error and still answers: only its standard output counts.
  orbisk::testing::TempTree bin;
  // The warning is printed ahead of the table. If the two streams were merged, the warning would
  // pass for the header and the real header for the data line, whose words read as 0 instead of 8
  // blocks.
  const std::string df =
      bin.Write("df",
                "#!/bin/sh\n"
                "echo 'df: Warning: cannot read table of mounted file systems: No such file' >&2\n"
                "cat <<'END'\n" +
                    std::string(kDfHeader) + "/dev/sda1 8 4 2 67% /\nEND\n");
  ASSERT_EQ(::chmod(df.c_str(), 0755), 0);
  // The script's directory goes in front of the existing PATH instead of replacing it: the fake df
  // must be found first, but the script still needs cat from the usual places.
  orbisk::testing::ScopedEnv path("PATH", bin.root() + ":" + std::getenv("PATH"));

  // Tries the runner directly first, so a failure here points at running df and not at the
  // fallback logic checked below.
  auto direct = getDiskInfoFromCommand("/", DfRunner());
  ASSERT_FALSE(direct.err) << direct.err.message();
  EXPECT_EQ(direct.value.total, 8192u);

  DiskSections doc;
  const Result<UsageStat> failed_root{{}, Error::New("statfs /: input/output error")};
  std::string out = CaptureStdout([&] { getDiskData(doc, failed_root, DfRunner()); });
  EXPECT_EQ(out,
            "使用disk.Usage获取硬盘信息失败: statfs /: input/output error，尝试备用方法\n"
            "已使用备用方法获取硬盘信息\n");
  EXPECT_EQ(doc.disk.total, 8192u);
  EXPECT_EQ(doc.disk.used, 4096u);
  EXPECT_EQ(doc.disk.free, 2048u);
}

TEST(GetAllPartitionsData, SkipSetSizeTestAndFailures) {
  // Of these eight entries, proc and the lower-case tmpfs are skipped by type. Of the six that get
  // a usage, the nfs mount fails and mqueue reports no size, which leaves four in the result.
  const std::vector<PartitionStat> list = {
      {"/dev/sda2", "/", "ext4", "rw"},
      {"proc", "/proc", "proc", "rw"},
      {"tmpfs", "/run", "tmpfs", "rw"},
      {"tmpfs", "/upper", "TMPFS", "rw"},  // the match is exact
      {"mqueue", "/dev/mqueue", "mqueue", "rw"},
      {"nas:/export", "/mnt/nas", "nfs", "rw"},
      {"/dev/sda2", "/", "ext4", "rw"},  // listed twice, reported twice
      {"overlay", "/var/lib/docker/overlay2/merged", "overlay", "rw"},
  };
  // Figures grow with the path length, so a usage paired with the wrong partition would be
  // noticed.
  auto usage = [](const std::string& path) -> Result<UsageStat> {
    if (path == "/mnt/nas") return {{}, Error::New("statfs /mnt/nas: stale file handle")};
    if (path == "/dev/mqueue") return {Sized(0, 0, 0, 0), {}};
    return {Sized(path.size() * 1000, path.size() * 100, path.size() * 800, 11.1), {}};
  };
  DiskSections doc;
  std::string out = CaptureStdout([&] {
    getAllPartitionsData(doc, Listing{list, {}}, KeptUsages(list, usage));
  });
  // Only the failed lookup is announced; skipped types and zero-sized filesystems are dropped
  // without a line.
  EXPECT_EQ(out, "获取分区 /mnt/nas 使用情况失败: statfs /mnt/nas: stale file handle\n");
  ASSERT_TRUE(doc.disks.has_value());
  std::vector<std::string> mounts;
  for (const PartitionUsage& p : *doc.disks) mounts.push_back(p.mount);
  EXPECT_EQ(mounts,
            (std::vector<std::string>{"/", "/upper", "/", "/var/lib/docker/overlay2/merged"}));
  // The last entry comes after skipped, empty and failed ones, so correct figures show that usages
  // and partitions stayed in step. Its mount point has 31 characters, hence a total of 31000.
  const PartitionUsage& overlay = doc.disks->back();
  EXPECT_EQ(overlay.device, "overlay");
  EXPECT_EQ(overlay.fstype, "overlay");
  EXPECT_EQ(overlay.total, 31000u);
  EXPECT_EQ(overlay.used, 3100u);
  EXPECT_EQ(overlay.free, 24800u);
  EXPECT_DOUBLE_EQ(overlay.percent, 11.1);
}

TEST(GetAllPartitionsData, EmptyListAndUnreadableTable) {
  // Not called in practice: the one listed partition is a tmpfs, which KeptUsages leaves out.
  auto no_usage = [](const std::string&) -> Result<UsageStat> { return {Sized(0, 0, 0, 0), {}}; };
  DiskSections doc;
  std::string out = CaptureStdout([&] {
    const std::vector<PartitionStat> list = {{"tmpfs", "/run", "tmpfs", ""}};
    getAllPartitionsData(doc, Listing{list, {}}, KeptUsages(list, no_usage));
  });
  EXPECT_EQ(out, "");
  ASSERT_TRUE(doc.disks.has_value());  // an empty array, not a missing member
  EXPECT_TRUE(doc.disks->empty());

  // A table that cannot be read leaves `disks` unset, unlike the readable table above that yields
  // an empty list.
  DiskSections unread;
  out = CaptureStdout([&] {
    getAllPartitionsData(
        unread, Listing{{}, Error::New("open /proc/1/mounts: no such file or directory")}, {});
  });
  EXPECT_EQ(out, "获取分区信息失败: open /proc/1/mounts: no such file or directory\n");
  EXPECT_FALSE(unread.disks.has_value());
}

TEST(DiskReport, HungMountIsAbandonedAfterTwoSecondsThenSkipped) {
  // The bound is 2 s as shipped (BoundedUsage.AStatusRequestWaitsTwoSecondsForAStatfsCall checks
  // it and its text); 500 ms here.
  constexpr std::chrono::milliseconds kBound{500};
  auto gate = std::make_shared<orbisk::testing::Gate>();
  BoundedUsage bounded(
      [gate](const char* path, struct ::statfs* out) {
        if (std::string(path) == "/mnt/nas") gate->Wait();
        return FakeStatfs(path, out);
      },
      kBound);
  const std::vector<PartitionStat> list = {
      {"/dev/sda2", "/", "ext4", "rw"},
      {"nas:/export", "/mnt/nas", "nfs4", "rw"},
      {"/dev/sdb1", "/srv", "xfs", "rw"},
  };
  UsageFn usage = [&](const std::string& path) { return bounded.UsageAll({path}).front(); };

  DiskSections first;
  auto start = Clock::now();
  std::string out = CaptureStdout([&] {
    getAllPartitionsData(first, Listing{list, {}}, KeptUsages(list, usage));
  });
  auto took = Clock::now() - start;
  EXPECT_GE(took, kBound - std::chrono::milliseconds(100));
  EXPECT_LT(took, kBound + orbisk::testing::Scaled(std::chrono::seconds(2)));
  EXPECT_EQ(out, "获取分区 /mnt/nas 使用情况失败: statfs /mnt/nas: timed out after 500ms\n");
  ASSERT_TRUE(first.disks.has_value());
  ASSERT_EQ(first.disks->size(), 2u);
  EXPECT_EQ((*first.disks)[1].mount, "/srv");

  DiskSections second;
  start = Clock::now();
  out = CaptureStdout([&] {
    getAllPartitionsData(second, Listing{list, {}}, KeptUsages(list, usage));
  });
  // Skipped: quickly, and in any case without waiting the bound again.
  EXPECT_LT(Clock::now() - start, orbisk::testing::Scaled(std::chrono::milliseconds(1000),
                                                          kBound - std::chrono::milliseconds(100)));
  EXPECT_EQ(out,
            "获取分区 /mnt/nas 使用情况失败: statfs /mnt/nas: timed out after 500ms and has not "
            "returned yet\n");
  ASSERT_TRUE(second.disks.has_value());
  EXPECT_EQ(second.disks->size(), 2u);

  gate->Open();
  ASSERT_TRUE(
      orbisk::testing::WaitFor([&] { return orbisk::testing::Answers(bounded, "/mnt/nas"); }));
}

TEST(DiskReport, HungRootFallsBackToDf) {
  auto gate = std::make_shared<orbisk::testing::Gate>();
  // Every lookup blocks here. The bound is passed explicitly as 50 ms, which keeps the test short
  // and also appears in the message.
  BoundedUsage bounded(
      [gate](const char* path, struct ::statfs* out) {
        gate->Wait();
        return FakeStatfs(path, out);
      },
      std::chrono::milliseconds(50));
  FakeInvoker df(Result<std::string>{std::string(kDfHeader) + "/dev/sda1 8 4 2 67% /\n", {}});
  DiskSections doc;
  std::string out = CaptureStdout([&] { getDiskData(doc, bounded.UsageAll({"/"}).front(), df); });
  EXPECT_EQ(out,
            "使用disk.Usage获取硬盘信息失败: statfs /: timed out after 50ms，尝试备用方法\n"
            "已使用备用方法获取硬盘信息\n");
  EXPECT_EQ(doc.disk.total, 8192u);
  gate->Open();
  ASSERT_TRUE(orbisk::testing::WaitFor([&] { return orbisk::testing::Answers(bounded, "/"); }));
}

// getDiskSections must give the same figures and printed lines as getDiskData followed by
// getAllPartitionsData, while asking for all usages in a single batch.
TEST(GetDiskSections, SameMembersAndLinesAsTheTwoCallsWithOneBatchOfStatfs) {
  const std::vector<PartitionStat> list = {
      {"/dev/sda2", "/", "ext4", "rw"},          {"proc", "/proc", "proc", "rw"},
      {"mqueue", "/dev/mqueue", "mqueue", "rw"}, {"nas:/export", "/mnt/nas", "nfs", "rw"},
      {"/dev/sdb1", "/srv", "xfs", "rw"},
  };
  auto usage_fine = [](const std::string& path) -> Result<UsageStat> {
    if (path == "/mnt/nas") return {{}, Error::New("statfs /mnt/nas: stale file handle")};
    if (path == "/dev/mqueue") return {Sized(0, 0, 0, 0), {}};
    return {Sized(path.size() * 1000, path.size() * 100, path.size() * 800, 11.1), {}};
  };
  // Fails "/" both for the root totals and for the root entry in the partition list, so that case
  // covers the df fallback and a failed partition together.
  auto root_fails = [&](const std::string& path) -> Result<UsageStat> {
    if (path == "/") return {{}, Error::New("statfs /: input/output error")};
    return usage_fine(path);
  };
  auto listed = [&] { return Result<std::vector<PartitionStat>>{list, {}}; };
  auto unreadable = [] {
    return Result<std::vector<PartitionStat>>{
        {}, Error::New("open /proc/1/mountinfo: no such file or directory")};
  };
  FakeInvoker df(Result<std::string>{std::string(kDfHeader) + "/dev/sda1 8 4 2 67% /\n", {}});

  struct Case {
    const char* name;
    std::function<Listing()> partitions;
    UsageFn usage;
    std::vector<std::string> paths;  // what goes out in the one batch
  };
  // The expected batch starts with "/" for the root totals, followed by the kept partitions in
  // table order. The root therefore appears twice, and proc is absent because its type is skipped.
  // With an unreadable table only the leading "/" is left.
  const Case cases[] = {
      {"mounts", listed, usage_fine, {"/", "/", "/dev/mqueue", "/mnt/nas", "/srv"}},
      {"root falls back to df", listed, root_fails, {"/", "/", "/dev/mqueue", "/mnt/nas", "/srv"}},
      {"unreadable table", unreadable, usage_fine, {"/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two steps one after the other, each path's usage fetched on its own.
    DiskSections apart;
    // This is the reference run. Root comes first, which fixes the order of the printed lines that
    // the combined call must reproduce.
    std::string apart_out = CaptureStdout([&] {
      getDiskData(apart, c.usage("/"), df);
      Listing partitions = c.partitions();
      getAllPartitionsData(apart, partitions,
                           partitions.err ? std::vector<Result<UsageStat>>{}
                                          : KeptUsages(partitions.value, c.usage));
    });
    DiskSections together;
    int batches = 0;
    DiskProbes probes{c.partitions,
                      [&](const std::vector<std::string>& paths) {
                        // Answers must go back in the order of the requested paths, since results
                        // are matched by position. The counter shows that no second batch is sent.
                        ++batches;
                        EXPECT_EQ(paths, c.paths);
                        std::vector<Result<UsageStat>> out;
                        for (const std::string& path : paths) out.push_back(c.usage(path));
                        return out;
                      },
                      &df};
    std::string together_out = CaptureStdout([&] { getDiskSections(together, probes); });
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(together_out, apart_out);
    EXPECT_EQ(together.disk.total, apart.disk.total);
    EXPECT_EQ(together.disk.used, apart.disk.used);
    EXPECT_EQ(together.disk.free, apart.disk.free);
    ASSERT_EQ(together.disks.has_value(), apart.disks.has_value());
    // With the table unreadable both lists are unset, and dereferencing them below would not be
    // valid.
    if (!apart.disks) continue;
    ASSERT_EQ(together.disks->size(), apart.disks->size());
    for (std::size_t i = 0; i < apart.disks->size(); ++i) {
      EXPECT_EQ((*together.disks)[i].mount, (*apart.disks)[i].mount);
      EXPECT_EQ((*together.disks)[i].device, (*apart.disks)[i].device);
      EXPECT_EQ((*together.disks)[i].total, (*apart.disks)[i].total);
    }
  }
}

TEST(DiskReport, RealHost) {
  DiskSections doc;
  // The captured text is dropped on purpose: a host may have mounts that fail, and those lines are
  // not an error here.
  CaptureStdout([&] { getDiskSections(doc, DiskProbesFrom(Sources::FromEnvironment())); });
  EXPECT_GT(doc.disk.total, 0u);
  ASSERT_TRUE(doc.disks.has_value());
  // Anything listed must have passed both filters, the type test and the non-zero size test.
  for (const PartitionUsage& p : *doc.disks) {
    SCOPED_TRACE(p.mount);
    EXPECT_FALSE(shouldSkipFilesystem(p.fstype));
    EXPECT_GT(p.total, 0u);
  }
}

}  // namespace
}  // namespace orbisk::stat
