// The mount table kept between scrapes: read again after every change the kernel reports, and
// at every call where it cannot report them.
#include "probes/disk/mount_table_watch.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "stat/metrics_sample.hpp"
#include "support/host_roots.hpp"
#include "support/own_mount_namespace.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::disk {
namespace {

using orbisk::testing::ProcAt;
using orbisk::testing::RootsBelow;
using orbisk::testing::TempTree;

// The pointer leads into the rows the table holds, so it is good only while they live. The
// mountpoint must match whole, and where two mounts share one point the first row is returned.
const MountRow* Find(const MountTableWatch::Table& table, const std::string& mountpoint) {
  auto it = std::find_if(table.rows->begin(), table.rows->end(),
                         [&](const MountRow& row) { return row.mountpoint == mountpoint; });
  return it == table.rows->end() ? nullptr : &*it;
}

// A plain file in a temporary tree reports no changes, so the watch cannot trust what it kept and
// each successful call has to come back fresh.
TEST(MountTableWatch, AFileOutsideProcfsIsReadAtEveryCall) {
  TempTree tree;
  tree.Write("proc/1/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  MountTableWatch watch;
  const auto first = watch.Rows(RootsBelow(tree.root()));
  ASSERT_FALSE(first.err) << first.err.message();
  EXPECT_TRUE(first.value.fresh);
  ASSERT_EQ(first.value.rows->size(), 1u);

  tree.Write("proc/1/mountinfo",
             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n23 22 8:2 / /data ro - xfs /dev/sda2 rw\n");
  const auto second = watch.Rows(RootsBelow(tree.root()));
  ASSERT_FALSE(second.err);
  EXPECT_TRUE(second.value.fresh);
  // The size is asserted rather than expected because the next line reads row 1, which would be
  // out of bounds with fewer rows.
  ASSERT_EQ(second.value.rows->size(), 2u);
  // The /data line has ro among the options of the mount and rw among those of the filesystem. The
  // first alone is enough to make the row read-only.
  EXPECT_TRUE((*second.value.rows)[1].read_only);

  // Without mountinfo, mounts; without either, the error.
  TempTree old;
  old.Write("proc/1/mounts", "/dev/sda1 / ext4 ro 0 0\n");
  const auto mounts = watch.Rows(RootsBelow(old.root()));
  ASSERT_FALSE(mounts.err);
  ASSERT_EQ(mounts.value.rows->size(), 1u);
  EXPECT_TRUE((*mounts.value.rows)[0].read_only);
  TempTree none;
  EXPECT_TRUE(watch.Rows(RootsBelow(none.root())).err);
  // Four calls but three reads: two of mountinfo and one of mounts. The call that found neither
  // file does not count.
  EXPECT_EQ(watch.reads(), 3u);
}

// What a child in a mount namespace of its own finds: the first failed step, or empty.
std::string Checks(const std::string& proc_root) {
  MountTableWatch watch;
  const auto roots = ProcAt(proc_root);
  const std::string point = proc_root + "/point";
  // Checks one call of Rows in the order error, fresh, listed, read_only. The last is compared
  // only when the row exists, so its value has no meaning for a mount that should be absent.
  auto expect = [&](bool fresh, bool listed, bool read_only, const char* step) -> std::string {
    const auto table = watch.Rows(roots);
    if (table.err) return std::string(step) + ": " + table.err.message();
    if (table.value.fresh != fresh)
      return std::string(step) + ": fresh is " + (table.value.fresh ? "true" : "false");
    const MountRow* row = Find(table.value, point);
    if ((row != nullptr) != listed) return std::string(step) + ": the mount is listed wrongly";
    if (row != nullptr && row->read_only != read_only) {
      return std::string(step) + ": read_only is wrong";
    }
    return "";
  };
  std::string failed;
  // After the first failure no further step runs, so the text returned names the step that went
  // wrong and not one that failed as a result.
  auto step = [&](bool fresh, bool listed, bool read_only, const char* name) {
    if (failed.empty()) failed = expect(fresh, listed, read_only, name);
  };
  step(true, false, false, "first call");
  step(false, false, false, "unchanged");
  if (::mount("orbisk-test", point.c_str(), "tmpfs", 0, "size=64k") != 0) return "mount failed";
  step(true, true, false, "after a mount");
  step(false, true, false, "unchanged after the mount");
  if (!failed.empty()) return failed;

  // A filesystem that statfs finds read-only where the kept table shows it writable (the kernel
  // turned it so after errors, without an event) has /metrics read the table again, once, with
  // the statfs answers it has.
  MountTableWatch& shared = MountTableWatch::Shared();
  int asked = 0;
  bool says_read_only = true;
  // Stands in for statfs: one answer for each path, in the order asked, with only the test's mount
  // ever reported read-only. The count in asked shows how many rounds of statfs a scrape made.
  const stat::Sources sources{roots, [&](const std::vector<std::string>& paths) {
                                ++asked;
                                std::vector<Result<UsageStat>> out(paths.size());
                                for (std::size_t i = 0; i < paths.size(); ++i) {
                                  out[i].value.ReadOnly = says_read_only && paths[i] == point;
                                }
                                return out;
                              }};
  // The shared watch belongs to the whole process and is not the local one above, so its reads are
  // counted from this baseline.
  const std::uint64_t reads = shared.reads();
  if (stat::MetricsFilesystems(sources).err) return "metrics: no table";
  // This table was just read, so the disagreement with statfs does not cause another read: one
  // read, one round.
  if (shared.reads() != reads + 1 || asked != 1) return "metrics: the first table";
  if (stat::MetricsFilesystems(sources).err) return "metrics: no table";
  // Now the kept table is used first, statfs contradicts it, and one more read follows. That asked
  // is 2 and not 3 shows the same answers were used again.
  if (shared.reads() != reads + 2 || asked != 2) return "metrics: no second look at the table";
  says_read_only = false;
  if (stat::MetricsFilesystems(sources).err) return "metrics: no table";
  // Table and statfs agree that the mount is writable, so statfs is asked but the table is not
  // read.
  if (shared.reads() != reads + 2 || asked != 3) return "metrics: the kept table was not used";
  if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return "remount failed";
  }
  step(true, true, true, "after a remount read-only");
  // Nothing changed in the kernel here, so a fresh answer can come only from Invalidate. The step
  // after it shows that this holds for a single call.
  watch.Invalidate();
  step(true, true, true, "after Invalidate");
  step(false, true, true, "unchanged after Invalidate");
  if (::umount(point.c_str()) != 0) return "umount failed";
  step(true, false, false, "after the unmount");
  return failed;
}

TEST(MountTableWatch, AProcfsTableIsReadAgainOnlyAfterAChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempTree tree;
  tree.Mkdir("point");
  const std::string proc_root = tree.root();
  // The link has to be made inside the callback, where getpid gives the child's number. Made
  // outside, it would lead to the parent's table, in which the child's mounts do not appear.
  EXPECT_EQ(orbisk::testing::InOwnMountNamespace([&] {
              // The table of process 1 below this root is the child's own.
              std::filesystem::create_directory_symlink("/proc/" + std::to_string(::getpid()),
                                                        proc_root + "/1");
              return Checks(proc_root);
            }),
            "");
}

}  // namespace
}  // namespace orbisk::probes::disk
