/*
 * Checks the disk probe from mount table text to usage figures. The partition tests point
 * RootsBelow at a fixture or temporary tree, run detail::readPartitions or a line parser on it,
 * and compare entries, their order and exact error texts. The figure tests build a statfs struct
 * by hand and check the arithmetic alone. The BoundedUsage tests replace statfs with a lambda and
 * go through UsageAll; where a mount must hang, a gate holds the lambda, and the order matters:
 * time out first, check the stuck state, then open the gate and wait until the mount answers
 * again.
 */
#include "probes/disk/disk.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probes/disk/bounded_usage.hpp"
#include "probes/disk/detail.hpp"
#include "support/gate.hpp"
#include "support/host_roots.hpp"
#include "support/scoped_env.hpp"
#include "support/stuck_mount.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::disk {
namespace {

using orbisk::testing::Answers;
using orbisk::testing::FixturePath;
using orbisk::testing::Stuck;
using orbisk::testing::TempTree;

// Resolves symbolic links with realpath; a path that cannot be resolved comes back unchanged, so a
// missing file shows up later as a failed comparison and not here.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

using orbisk::testing::RootsBelow;

// Keeps the order of the list, so comparing the result with a literal vector checks the order of
// the entries as well as which ones are there.
std::vector<std::string> Mountpoints(const std::vector<PartitionStat>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.Mountpoint);
  return out;
}

// The pointer leads into `list`, so it is valid only while the caller keeps that vector alive and
// unchanged. With duplicates the first entry wins; no match gives nullptr, which callers must
// check before use.
const PartitionStat* Find(const std::vector<PartitionStat>& list, const std::string& mountpoint) {
  for (const auto& p : list) {
    if (p.Mountpoint == mountpoint) return &p;
  }
  return nullptr;
}

TEST(Partitions, MountinfoAllListsEveryLineWithRewrites) {
  const std::string root = FixturePath("disk-pi");
  const auto roots = RootsBelow(root);
  // The second argument chooses the listing: true takes every usable line of the table, false only
  // the device-backed ones.
  auto got = detail::readPartitions(roots, true);
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_EQ(got.value.size(), 22u);
  EXPECT_EQ(got.value.front().Mountpoint, "/proc");  // table order is kept
  EXPECT_EQ(got.value.back().Mountpoint, "/mnt/scratch");

  struct Want {
    std::string mountpoint, device, fstype, opts;
  };
  // A mapper device is reported as the resolved target of its link, with the tree's own root in
  // front. The expected value is resolved too, or a checkout reached through a symbolic link would
  // make equal devices compare unequal.
  const std::string dm0 = RealPath(root + "/dev/dm-0");
  const Want wants[] = {
      {"/", "/dev/mmcblk0p2", "ext4", "rw,noatime"},
      {"/proc", "proc", "proc", "rw,nosuid,nodev,noexec,relatime"},
      {"/srv/data", dm0, "ext4", "rw,relatime"},
      {"/srv/backup", "/dev/mapper/vg0-backup", "xfs", "rw,relatime"},  // link missing: kept
      {"/var/www", dm0, "ext4", "bind,rw,relatime"},
      {"/home", "/dev/sdc1", "btrfs", "bind,rw,relatime"},  // subvolume root
      {"/media/USB Stick", "/dev/sda1", "vfat", "rw,nosuid,nodev,relatime"},
      {"/mnt/odd\\name", "/dev/sdb1", "ext4", "rw,relatime"},
      {"/mnt/back\\slash", "/dev/sdb2", "ext4", "rw,relatime"},
      {"/mnt/nas", "nas.lan:/export", "nfs4", "rw,relatime"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.mountpoint);
    // Looking entries up by mount point keeps this table independent of their position; the two
    // checks on front and back above cover the order.
    const PartitionStat* p = Find(got.value, w.mountpoint);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Device, w.device);
    EXPECT_EQ(p->Fstype, w.fstype);
    EXPECT_EQ(p->Opts, w.opts);
  }
}

TEST(Partitions, DeviceBackedOnly) {
  const auto roots = RootsBelow(FixturePath("disk-pi"));
  // Same fixture as the test before, so the 22 entries shrink to the ten named below, still
  // compared in sequence.
  auto got = detail::readPartitions(roots, false);
  ASSERT_FALSE(got.err) << got.err.message();
  // nodev types and the "none" device drop out; zfs stays although listed as nodev.
  EXPECT_EQ(Mountpoints(got.value),
            (std::vector<std::string>{"/", "/boot/firmware", "/srv/data", "/srv/backup", "/var/www",
                                      "/media/USB Stick", "/mnt/odd\\name", "/mnt/back\\slash",
                                      "/mnt/tank", "/home"}));
}

TEST(Partitions, MountsFormatWhenMountinfoIsMissing) {
  TempTree tree;
  // This tree has no proc/1/mountinfo, which makes the reader fall back to this file. Of the six
  // lines, "short line" has too few fields and is dropped, leaving five entries.
  tree.Write("proc/1/mounts",
             "/dev/root / ext4 rw,noatime 0 0\n"
             "proc /proc proc rw,nosuid 0 0\n"
             "/dev/mapper/vg0-data /srv/data ext4 rw,relatime 0 0\n"
             "/dev/sda1 /media/USB\\040Stick vfat rw 0 0\n"
             "short line\n"
             "none /mnt/x ext4 rw 0 0\n");
  tree.Write("proc/filesystems", "nodev\tproc\n\text4\n\tvfat\n");
  // The link resolves to a file that exists, so the mapper name expected below shows that this
  // format leaves devices alone, not that a lookup failed.
  tree.Symlink("../dm-0", "dev/mapper/vg0-data");
  tree.Write("dev/dm-0", "");
  const auto roots = RootsBelow(tree.root());

  auto all = detail::readPartitions(roots, true);
  ASSERT_FALSE(all.err) << all.err.message();
  ASSERT_EQ(all.value.size(), 5u);
  // No bind marks and no device rewriting in this format.
  EXPECT_EQ(all.value[0].Device, "/dev/root");
  EXPECT_EQ(all.value[0].Opts, "rw,noatime");
  EXPECT_EQ(all.value[2].Device, "/dev/mapper/vg0-data");
  // The table writes a blank as the octal escape \040 (decimal 32), and the reader must turn it
  // back into a blank.
  EXPECT_EQ(all.value[3].Mountpoint, "/media/USB Stick");

  // Of the five entries, /proc goes because its type is marked nodev, and /mnt/x goes because its
  // device is "none" although ext4 is a device-backed type. Three remain.
  auto backed = detail::readPartitions(roots, false);
  ASSERT_FALSE(backed.err) << backed.err.message();
  EXPECT_EQ(Mountpoints(backed.value),
            (std::vector<std::string>{"/", "/srv/data", "/media/USB Stick"}));
}

TEST(Partitions, ShortMountinfoLinesAreSkipped) {
  TempTree tree;
  tree.Write("proc/1/mountinfo",
             "27 1 179:2 / / rw,noatime shared:1 - ext4 /dev/sda2 rw\n"
             "28 1 8:1 / - ext4 /dev/sda3 rw\n"       // five fields before " - "
             "29 1 8:2 / /b rw - ext4\n"              // one field after it
             "30 1 8:3 / /c rw - ext4 /dev/sda4\n");  // no superblock options: still fine
  const auto roots = RootsBelow(tree.root());
  // Too few fields on either side of the separator only drops that line and is no error, unlike a
  // missing or repeated separator, which fails the whole call.
  auto got = detail::readPartitions(roots, true);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(Mountpoints(got.value), (std::vector<std::string>{"/", "/c"}));
}

TEST(Partitions, OnlyBlanksSeparateMountTableFields) {
  // The kernel escapes blanks, tabs, line feeds and backslashes in a field, nothing else: a raw
  // carriage return (a USB stick's label can hold one) or other white space is part of the name.
  struct Case {
    std::string name;
    std::string mountpoint;  // as the kernel writes it, and as it must be read
    std::string device;
  };
  const Case cases[] = {
      {"carriage return", "/media/USB\rSTICK", "/dev/sdb1"},
      {"trailing carriage return", "/media/usb\r", "/dev/sdb1"},
      {"vertical tab and form feed", "/mnt/a\vb\fc", "/dev/sdb2"},
      {"in the source too", "/mnt/fuse", "src\rname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line is put together from the case's raw text, so the same string serves as input and as
    // expected output. The result has two layers: an error for an invalid line, and an empty
    // optional for a line that gives no entry, hence both checks.
    auto entry = detail::parseMountinfoLine(
        "36 25 8:17 / " + c.mountpoint + " rw,relatime shared:1 - vfat " + c.device + " rw", "mi");
    ASSERT_FALSE(entry.err) << entry.err.message();
    ASSERT_TRUE(entry.value.has_value());
    EXPECT_EQ(entry.value->stat.Mountpoint, c.mountpoint);
    EXPECT_EQ(entry.value->stat.Device, c.device);
    EXPECT_EQ(entry.value->stat.Fstype, "vfat");
    EXPECT_EQ(entry.value->stat.Opts, "rw,relatime");

    // The same names go through the parser of the older format, where device and mount point come
    // first. It returns a plain optional, with no error to check.
    auto mount = detail::parseMountsLine(c.device + " " + c.mountpoint + " vfat rw,relatime 0 0");
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->Mountpoint, c.mountpoint);
    EXPECT_EQ(mount->Device, c.device);
    EXPECT_EQ(mount->Fstype, "vfat");
    EXPECT_EQ(mount->Opts, "rw,relatime");
  }
}

TEST(Partitions, InvalidMountinfoLineFailsTheCall) {
  // The first line lacks the " - " separator and the second has it twice; exactly one is required.
  const char* lines[] = {
      "27 1 179:2 / / rw,noatime shared:1 ext4 /dev/sda2 rw",
      "27 1 179:2 / / rw - ext4 /dev/sda2 rw - extra",
  };
  for (const char* bad : lines) {
    SCOPED_TRACE(bad);
    TempTree tree;
    // A valid line stands before the bad one, so the empty value checked below proves that entries
    // already read are thrown away when the call fails.
    std::string file = tree.Write(
        "proc/1/mountinfo", std::string("21 1 0:20 / /proc rw - proc proc rw\n") + bad + "\n");
    const auto roots = RootsBelow(tree.root());
    auto got = detail::readPartitions(roots, true);
    ASSERT_TRUE(got.err);
    // The message quotes the bad line followed by one blank, so that trailing blank is part of the
    // expected text.
    EXPECT_EQ(got.err.message(), "found invalid mountinfo line in file " + file + ": " + bad + " ");
    EXPECT_TRUE(got.value.empty());
  }
}

TEST(Partitions, UnreadableRootDeviceLinkFailsTheCall) {
  TempTree tree;
  tree.Write("proc/1/mountinfo", "27 1 179:2 / / rw - ext4 /dev/root rw\n");
  tree.Mkdir("sys/dev/block");
  const auto roots = RootsBelow(tree.root());
  // The device /dev/root is looked up through the link named after the line's major:minor pair,
  // here 179:2. The block folder is empty, so the lookup fails, and the error is passed on instead
  // of keeping the name /dev/root.
  auto got = detail::readPartitions(roots, true);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.err.message(),
            "readlink " + tree.root() + "/sys/dev/block/179:2: no such file or directory");
}

TEST(Partitions, BothTablesMissing) {
  TempTree tree;
  const auto roots = RootsBelow(tree.root());
  auto got = detail::readPartitions(roots, true);
  ASSERT_TRUE(got.err);
  // The error names mounts, the fallback that is tried last, and not the mountinfo file that was
  // missing first.
  EXPECT_EQ(got.err.message(), "open " + tree.root() + "/proc/1/mounts: no such file or directory");
}

TEST(Partitions, MissingFilesystemsListMattersOnlyForDeviceBacked) {
  TempTree tree;
  tree.Write("proc/1/mountinfo", "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
  const auto roots = RootsBelow(tree.root());
  // The full listing needs no knowledge of file system types, so it succeeds without
  // proc/filesystems. The device-backed one below cannot filter without that list and fails.
  auto all = detail::readPartitions(roots, true);
  ASSERT_FALSE(all.err) << all.err.message();
  EXPECT_EQ(all.value.size(), 1u);
  auto backed = detail::readPartitions(roots, false);
  ASSERT_TRUE(backed.err);
  EXPECT_EQ(backed.err.message(),
            "open " + tree.root() + "/proc/filesystems: no such file or directory");
}

TEST(GetFileSystems, DeviceBackedTypesAndZfs) {
  TempTree tree;
  // In these literals \t is a tab, so "\text4" is a tab followed by ext4. sysfs is dropped as
  // nodev, the blanks after vfat are trimmed, and zfs is taken despite its nodev mark. The last
  // two lines, with an extra field and with a blank for the tab, add no further entry.
  tree.Write("proc/filesystems",
             "nodev\tsysfs\n\text4\n\tvfat  \nnodev\tzfs\nnodev\tzfs\textra\nnodev zfs\n");
  auto got = detail::getFileSystems(orbisk::testing::ProcAt(tree.path("proc")));
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, (std::vector<std::string>{"ext4", "vfat", "zfs"}));
}

// The `struct` keyword is needed because the type shares its name with the function statfs.
struct ::statfs Figures(long bsize, unsigned long blocks, unsigned long bfree, unsigned long bavail,
                        unsigned long files, unsigned long ffree) {
  // The braces zero the fields that are not set below, such as f_type and f_frsize, so a test sees
  // only the figures it passes.
  struct ::statfs st {};
  st.f_bsize = bsize;
  st.f_blocks = blocks;
  st.f_bfree = bfree;
  st.f_bavail = bavail;
  st.f_files = files;
  st.f_ffree = ffree;
  return st;
}

TEST(UsageFromStatfs, ExampleFigures) {
  auto st = Figures(4, 100, 40, 30, 50, 20);
  st.f_frsize = 1 << 20;  // not used
  // Total is 100 * 4 = 400. Free counts the blocks open to ordinary users, 30 * 4 = 120, while
  // Used is taken from all free blocks, (100 - 40) * 4 = 240. The percentage is therefore Used
  // over Used plus Free, 240 / 360, and not over Total. The escaped blank in the path is decoded
  // as well.
  UsageStat u = detail::usageFromStatfs("/mnt/USB\\040Stick", st);
  EXPECT_EQ(u.Path, "/mnt/USB Stick");
  EXPECT_EQ(u.Total, 400u);
  EXPECT_EQ(u.Free, 120u);
  EXPECT_EQ(u.Used, 240u);
  EXPECT_DOUBLE_EQ(u.UsedPercent, 240.0 / 360.0 * 100.0);
  EXPECT_EQ(u.InodesTotal, 50u);
  EXPECT_EQ(u.InodesFree, 20u);
  EXPECT_EQ(u.InodesUsed, 30u);
  EXPECT_DOUBLE_EQ(u.InodesUsedPercent, 60.0);
}

TEST(UsageFromStatfs, InodeEdgeCases) {
  // A file system may report no inodes at all. The percentage must then be 0 and not the result of
  // 0 / 0, and the block figures are still worked out in full.
  UsageStat no_inodes = detail::usageFromStatfs("/x", Figures(4, 100, 40, 30, 0, 0));
  EXPECT_EQ(no_inodes.InodesUsedPercent, 0.0);
  EXPECT_EQ(no_inodes.Used, 240u);
  EXPECT_DOUBLE_EQ(no_inodes.UsedPercent, 240.0 / 360.0 * 100.0);

  // More free nodes than nodes: the block figures stay, the derived ones are 0.
  UsageStat odd = detail::usageFromStatfs("/x", Figures(4, 100, 40, 30, 10, 20));
  EXPECT_EQ(odd.Total, 400u);
  EXPECT_EQ(odd.Free, 120u);
  // With 10 nodes and 20 free, the unsigned 10 - 20 would wrap to a huge number. The calculation
  // stops there, so even Used is 0, where the same block figures gave 240 above.
  EXPECT_EQ(odd.Used, 0u);
  EXPECT_EQ(odd.UsedPercent, 0.0);
  EXPECT_EQ(odd.InodesUsed, 0u);
  EXPECT_EQ(odd.InodesUsedPercent, 0.0);

  // Without blocks Used plus Free is 0, so the percentage has to avoid that division too.
  UsageStat empty = detail::usageFromStatfs("/x", Figures(4096, 0, 0, 0, 0, 0));
  EXPECT_EQ(empty.Total, 0u);
  EXPECT_EQ(empty.UsedPercent, 0.0);
}

TEST(GetFsType, TableLookup) {
  struct {
    unsigned long number;
    const char* name;
  } cases[] = {{0xEF53, "ext2/ext3"}, {0x9123683E, "btrfs"}, {0x2F, "qnx4"},
               {0x2FC12FC1, "zfs"},   {0x9660, "isofs"},     {0x4000, "isofs"},
               {0xFF534D42, "cifs"},  {0x794C7630, ""},      {0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct ::statfs st {};
    // The type of f_type differs between platforms and may be signed, so the number is converted
    // to whatever the struct declares. A number that has no name in the table must give an empty
    // string, as the last two cases expect.
    st.f_type = static_cast<decltype(st.f_type)>(c.number);
    EXPECT_EQ(detail::getFsType(st), c.name);
  }
}

TEST(Usage, RealMountPoints) {
  // Through the bounded statfs the disk report uses.
  auto all = DefaultBoundedUsage().UsageAll({"/", "/proc", "/no/such/mount"});
  // Answers come back in the order of the paths asked for, one each, so they are picked by index.
  auto& root = all[0];
  ASSERT_FALSE(root.err) << root.err.message();
  EXPECT_EQ(root.value.Path, "/");
  EXPECT_GT(root.value.Total, 0u);
  // The sum may stay below Total: blocks reserved for the superuser count neither as used nor as
  // free to ordinary users.
  EXPECT_LE(root.value.Used + root.value.Free, root.value.Total);
  EXPECT_GE(root.value.UsedPercent, 0.0);
  EXPECT_LE(root.value.UsedPercent, 100.0);

  auto& proc = all[1];
  ASSERT_FALSE(proc.err) << proc.err.message();
  EXPECT_EQ(proc.value.Fstype, "proc");
  EXPECT_EQ(proc.value.Total, 0u);

  auto& missing = all[2];
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.message(), "statfs /no/such/mount: no such file or directory");
}

// One path's usage, through the batch call that production makes.
Result<UsageStat> UsageOf(const BoundedUsage& usage, const std::string& path) {
  // The vector is a temporary that lives until the end of this statement, so its only element is
  // moved into the returned value before the vector goes. front() relies on the batch giving one
  // answer for each path.
  return std::move(usage.UsageAll({path}).front());
}

TEST(BoundedUsage, PassesFiguresAndErrorsThrough) {
  auto running = std::make_shared<std::atomic<int>>(0);  // calls inside statfs
  BoundedUsage usage([running](const char* path, struct ::statfs* out) {
    ++*running;
    // The destructor lowers the count on both ways out, the failing return and the normal one, so
    // `running` reaches 0 only when no call is inside the function.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{*running};
    if (std::string(path) == "/denied") {
      errno = EACCES;
      return -1;
    }
    out->f_type = 0xEF53;
    out->f_bsize = 4;
    out->f_blocks = 100;
    out->f_bfree = 40;
    out->f_bavail = 30;
    out->f_files = 50;
    out->f_ffree = 20;
    return 0;
  });
  auto ok = UsageOf(usage, "/data");
  ASSERT_FALSE(ok.err) << ok.err.message();
  EXPECT_EQ(ok.value.Path, "/data");
  EXPECT_EQ(ok.value.Fstype, "ext2/ext3");
  EXPECT_EQ(ok.value.Used, 240u);
  EXPECT_DOUBLE_EQ(ok.value.InodesUsedPercent, 60.0);

  auto denied = UsageOf(usage, "/denied");
  ASSERT_TRUE(denied.err);
  EXPECT_EQ(denied.err.message(), "statfs /denied: permission denied");
  EXPECT_TRUE(orbisk::testing::WaitFor([&] { return *running == 0; }));
}

// The status request's bound on a statfs call, and how its time-out names it: the tests of hung
// mounts run on shorter bounds.
TEST(BoundedUsage, AStatusRequestWaitsTwoSecondsForAStatfsCall) {
  using namespace std::chrono_literals;
  // Pins the default: the shared instance and an object built without a bound must both use this
  // value. BoundText writes whole seconds as "2s" and keeps milliseconds otherwise, so 1500 ms
  // stays "1500ms" and is not rounded.
  EXPECT_EQ(kUsageTimeout, 2s);
  EXPECT_EQ(DefaultBoundedUsage().timeout(), kUsageTimeout);
  const BoundedUsage usage([](const char*, struct ::statfs*) { return 0; });
  EXPECT_EQ(usage.timeout(), kUsageTimeout);
  EXPECT_EQ(detail::BoundText(kUsageTimeout), "2s");
  EXPECT_EQ(detail::BoundText(500ms), "500ms");
  EXPECT_EQ(detail::BoundText(1500ms), "1500ms");
}

TEST(BoundedUsage, AbandonsAHungCallAndSkipsTheMountUntilItReturns) {
  auto gate = std::make_shared<orbisk::testing::Gate>();
  // The counter and the gate are held by shared pointers that the lambda copies, because a call
  // given up after the time-out may still be running when the caller has moved on.
  auto calls = std::make_shared<std::atomic<int>>(0);
  BoundedUsage usage(
      [gate, calls](const char* path, struct ::statfs* out) {
        ++*calls;
        if (std::string(path) == "/mnt/nas") gate->Wait();
        out->f_bsize = 1;
        out->f_blocks = 10;
        return 0;
      },
      std::chrono::milliseconds(50));

  auto first = UsageOf(usage, "/mnt/nas");
  ASSERT_TRUE(first.err);
  EXPECT_EQ(first.err.message(), "statfs /mnt/nas: timed out after 50ms");
  EXPECT_TRUE(Stuck(usage, "/mnt/nas"));

  // The path is still marked as stuck, so this request is refused without calling statfs again,
  // and its message says so.
  auto second = UsageOf(usage, "/mnt/nas");
  ASSERT_TRUE(second.err);
  EXPECT_EQ(second.err.message(), "statfs /mnt/nas: timed out after 50ms and has not returned yet");
  // The counter covers every path, so this check has to come before the request for "/" below,
  // which raises it.
  EXPECT_EQ(*calls, 1);  // no second thread behind the hung one

  EXPECT_FALSE(UsageOf(usage, "/").err);  // other mounts are unaffected

  gate->Open();
  // Opening the gate only lets the hung call go on; the mount becomes usable again once that call
  // has returned, so the test waits for it before asking.
  ASSERT_TRUE(orbisk::testing::WaitFor([&] { return Answers(usage, "/mnt/nas"); }));
  auto again = UsageOf(usage, "/mnt/nas");
  ASSERT_FALSE(again.err) << again.err.message();
  EXPECT_EQ(again.value.Total, 10u);
}

TEST(BoundedUsage, ABatchAnswersLikeSingleCallsAndGoesOnPastAHungPath) {
  auto gate = std::make_shared<orbisk::testing::Gate>();
  auto nas_calls = std::make_shared<std::atomic<int>>(0);
  BoundedUsage usage(
      [gate, nas_calls](const char* path, struct ::statfs* out) {
        const std::string p = path;
        if (p == "/mnt/nas") {
          ++*nas_calls;
          gate->Wait();
        }
        if (p == "/denied") {
          errno = EACCES;
          return -1;
        }
        out->f_bsize = 1;
        // With a block size of 1, Total equals the length of the path: 2 for "/a", 4 for "/srv".
        // This shows that each answer belongs to its own path, even after one that hung.
        out->f_blocks = p.size();
        return 0;
      },
      std::chrono::milliseconds(50));

  // /mnt/nas appears twice on purpose: the first one uses up the 50 ms, the second is turned down
  // at once because the call is still out, so nas_calls stays at 1.
  auto all = usage.UsageAll({"/a", "/denied", "/mnt/nas", "/srv", "/mnt/nas", "/"});
  ASSERT_EQ(all.size(), 6u);
  EXPECT_FALSE(all[0].err);
  EXPECT_EQ(all[0].value.Path, "/a");
  EXPECT_EQ(all[0].value.Total, 2u);
  EXPECT_EQ(all[1].err.message(), "statfs /denied: permission denied");
  EXPECT_EQ(all[2].err.message(), "statfs /mnt/nas: timed out after 50ms");
  ASSERT_FALSE(all[3].err) << all[3].err.message();  // the paths after the hung one still answer
  EXPECT_EQ(all[3].value.Total, 4u);
  EXPECT_EQ(all[4].err.message(), "statfs /mnt/nas: timed out after 50ms and has not returned yet");
  EXPECT_FALSE(all[5].err);
  EXPECT_EQ(*nas_calls, 1);
  EXPECT_TRUE(usage.UsageAll({}).empty());

  gate->Open();
  ASSERT_TRUE(orbisk::testing::WaitFor([&] { return Answers(usage, "/mnt/nas"); }));
  EXPECT_FALSE(usage.UsageAll({"/mnt/nas"})[0].err);
}

TEST(BoundedUsage, ConcurrentCallersOfHungAndHealthyMounts) {
  auto gate = std::make_shared<orbisk::testing::Gate>();
  BoundedUsage usage(
      [gate](const char* path, struct ::statfs* out) {
        if (std::string(path) == "/mnt/nas") gate->Wait();
        out->f_bsize = 1;
        out->f_blocks = 10;
        return 0;
      },
      std::chrono::milliseconds(300));

  // Half the callers hit the hung mount, the others healthy ones, all at once.
  std::atomic<bool> go{false};
  // The vector gets its full size before the threads start and each thread writes only its own
  // element, so no lock is needed; the results are read after the joins.
  std::vector<Result<UsageStat>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value, since the loop changes it while the threads run. The rest is
    // captured by reference and outlives them because of the joins below.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Even indexes share the one hung mount; odd ones get a path each, /mnt/disk1 to /mnt/disk7.
      got[i] = UsageOf(usage, i % 2 == 0 ? "/mnt/nas" : "/mnt/disk" + std::to_string(i));
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      ASSERT_TRUE(got[i].err);
      // Only the start of the message is compared: depending on when a caller arrives, it may
      // carry the addition that the call has not returned yet.
      EXPECT_TRUE(got[i].err.message().starts_with("statfs /mnt/nas: timed out after 300ms"));
    } else {
      ASSERT_FALSE(got[i].err) << got[i].err.message();
      EXPECT_EQ(got[i].value.Total, 10u);
    }
  }
  EXPECT_TRUE(Stuck(usage, "/mnt/nas"));
  // The stuck state has to be checked before this, since the mount recovers as soon as the held
  // call returns.
  gate->Open();
  ASSERT_TRUE(orbisk::testing::WaitFor([&] { return Answers(usage, "/mnt/nas"); }));
}

}  // namespace
}  // namespace orbisk::probes::disk
