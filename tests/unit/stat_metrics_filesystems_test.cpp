// Which mounts /metrics shows, as the host exporter's filesystem collector shows them with its
// defaults (seen on trees of its own), and how the mount table's rows read.
#include "stat/metrics_sample.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_roots.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::stat {
namespace {

using orbisk::testing::RootsBelow;
using orbisk::testing::TempTree;
using probes::disk::MountRow;

TEST(MetricsFilesystems, WhichMountsAreShown) {
  struct Case {
    const char* mountpoint;
    const char* fstype;
    bool shown;
  };
  const Case cases[] = {
      {"/", "ext4", true},
      {"/boot/efi", "vfat", true},
      {"/tmp", "tmpfs", true},  // a kubelet's secret volumes are tmpfs
      {"/var/lib/kubelet/pods/x/volumes/kubernetes.io~secret/token", "tmpfs", true},
      {"/ramfs", "ramfs", true},
      {"/sys/firmware/efi/efivars", "efivarfs", false},  // below /sys
      {"/efivars", "efivarfs", true},
      {"/remote", "nfs4", true},
      {"/home/me/remote", "fuse.sshfs", true},
      {"/tank", "zfs", true},
      // Trees left out, the folder itself included, and only at the start of the path.
      {"/dev", "ext4", false},
      {"/dev/shm", "tmpfs", false},
      {"/proc", "ext4", false},
      {"/run", "tmpfs", false},
      {"/run/user/1000", "tmpfs", false},
      {"/sys", "ext4", false},
      {"/mnt", "ext4", false},
      {"/mnt/data", "ext4", false},
      {"/media/usb", "vfat", false},
      {"/devices", "ext4", true},
      {"/runner", "ext4", true},
      {"/mntx", "ext4", true},
      {"/srv/run", "ext4", true},
      // Containers' layers: below the folder, not the folder itself.
      {"/var/lib/docker", "ext4", true},
      {"/var/lib/docker/", "ext4", true},
      {"/var/lib/docker/volumes", "ext4", false},
      {"/var/lib/docker/overlay2/x/merged", "ext4", false},
      {"/var/lib/dockerx", "ext4", true},
      {"/var/lib/containers/storage/overlay", "xfs", false},
      {"/var/lib/containers/storage", "xfs", true},
      // A line feed (\012 in the table) ends what the pattern's "any character" takes.
      {"/var/lib/docker/a\nb", "ext4", true},
      {"/var/lib/docker/a/\nb", "ext4", false},
      {"/dev\n", "ext4", true},
      // The kernel's and the runtimes' virtual types, wherever they are.
      {"/srv/a", "autofs", false},
      {"/srv/a", "binfmt_misc", false},
      {"/srv/a", "bpf", false},
      {"/srv/a", "cgroup", false},
      {"/srv/a", "cgroup2", false},
      {"/srv/a", "configfs", false},
      {"/srv/a", "debugfs", false},
      {"/srv/a", "devpts", false},
      {"/srv/a", "devtmpfs", false},
      {"/srv/a", "fusectl", false},
      {"/srv/a", "hugetlbfs", false},
      {"/srv/a", "iso9660", false},
      {"/srv/a", "mqueue", false},
      {"/srv/a", "nsfs", false},
      {"/srv/a", "overlay", false},
      {"/srv/a", "proc", false},
      {"/srv/a", "procfs", false},
      {"/srv/a", "pstore", false},
      {"/srv/a", "rpc_pipefs", false},
      {"/srv/a", "securityfs", false},
      {"/srv/a", "selinuxfs", false},
      {"/srv/a", "squashfs", false},
      {"/srv/a", "sysfs", false},
      {"/srv/a", "tracefs", false},
      {"/srv/a", "cgroup3", true},  // the whole name, not a prefix
      {"/srv/a", "Overlay", true},  // in its case
      {"/srv/a", "fuse.lxcfs", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!MetricsSkipsMount(c.mountpoint, c.fstype), c.shown)
        << c.mountpoint << " " << c.fstype;
  }
}

TEST(MetricsFilesystems, RowsOfBothTables) {
  struct Case {
    const char* name;
    const char* text;
    bool mountinfo;
    std::vector<MountRow> rows;
  };
  const Case cases[] = {
      {"mountinfo: the mount's or the filesystem's read-only flag",
       "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
       "28 27 0:40 / /a ro,relatime - tmpfs tmpfs-pod-1 rw,size=64k\n"
       "29 27 0:41 / /b rw - tmpfs tmpfs-pod-2 ro\n"
       "30 27 8:3 /sub /srv/bind rw - xfs /dev/sda3 rw\n",
       true,
       {{"/dev/root", "/", "ext4", false},
        {"tmpfs-pod-1", "/a", "tmpfs", true},
        {"tmpfs-pod-2", "/b", "tmpfs", true},
        {"/dev/sda3", "/srv/bind", "xfs", false}}},
      {"mountinfo: the mount point unescaped, the source as written; broken lines skipped",
       "31 27 0:42 / /with\\040space rw - ext4 dev\\040x rw\n"
       "32 27 0:43 / /short rw\n"
       "33 27 0:44 / /two rw - a - b ext4 /dev/x rw\n"
       "34 27 0:45 / /no-source rw - ext4\n"
       "35 27 0:46 / /last rw - ext4 /dev/y rw",
       true,
       {{"dev\\040x", "/with space", "ext4", false}}},
      {"mounts: the options' read-only flag; short lines skipped",
       "/dev/sda1 / ext4 rw,relatime 0 0\n"
       "tmpfs /tmp/x tmpfs ro,nosuid 0 0\n"
       "short /tmp\n"
       "none /with\\011tab ramfs rw 0 0\n",
       false,
       {{"/dev/sda1", "/", "ext4", false},
        {"tmpfs", "/tmp/x", "tmpfs", true},
        {"none", "/with\ttab", "ramfs", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = probes::disk::ParseMountRows(c.text, c.mountinfo);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].device, c.rows[i].device) << i;
      EXPECT_EQ(rows[i].mountpoint, c.rows[i].mountpoint) << i;
      EXPECT_EQ(rows[i].fstype, c.rows[i].fstype) << i;
      EXPECT_EQ(rows[i].read_only, c.rows[i].read_only) << i;
    }
  }
}

// From /proc/1/mounts when there is no mountinfo: the mounts shown, asked in the table's order,
// a mount point given twice and a filesystem of size 0 included, one whose statfs failed kept with
// its error.
TEST(MetricsFilesystems, TheShownMountsAreAskedInOrderAndKeptWithTheirErrors) {
  TempTree tree;
  tree.Write("proc/1/mounts",
             "/dev/sda1 / ext4 rw 0 0\n"
             "proc /proc proc rw 0 0\n"
             "first /tmp/dup tmpfs rw 0 0\n"
             "second /tmp/dup tmpfs rw 0 0\n"
             "/dev/sdb1 /gone ext4 rw 0 0\n"
             "none /empty ramfs rw 0 0\n");
  std::vector<std::string> asked;
  Sources sources{RootsBelow(tree.root()), [&asked](const std::vector<std::string>& paths) {
                    asked = paths;
                    std::vector<Result<probes::disk::UsageStat>> out;
                    for (const std::string& p : paths) {
                      if (p == "/gone") {
                        out.push_back({{}, Error::New("statfs /gone: no such file or directory")});
                      } else {
                        out.push_back({probes::disk::UsageStat{}, {}});  // size 0 stays
                      }
                    }
                    return out;
                  }};
  const auto filesystems = MetricsFilesystems(sources);
  ASSERT_FALSE(filesystems.err);
  EXPECT_EQ(asked, (std::vector<std::string>{"/", "/tmp/dup", "/tmp/dup", "/gone", "/empty"}));
  ASSERT_EQ(filesystems.value.size(), 5u);
  EXPECT_EQ(filesystems.value[2].mount.device, "second");
  EXPECT_TRUE(filesystems.value[3].usage.err);
  EXPECT_FALSE(filesystems.value[4].usage.err);

  TempTree none;
  EXPECT_TRUE(MetricsFilesystems({RootsBelow(none.root()), sources.usage_all}).err);
}

}  // namespace
}  // namespace orbisk::stat
