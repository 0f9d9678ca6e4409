#include "probes/disk/rooted_statfs.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <unistd.h>

#include <string>

#include "probes/disk/detail.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::disk {
namespace {

using orbisk::testing::TempTree;

// A folder standing in for the host's /: its own "proc" is a plain folder, so a path that left
// the folder for the real /proc would show the proc filesystem's type.
struct FixtureRoot {
  TempTree tree;
  FixtureRoot() {
    tree.Mkdir("root/proc");
    tree.Mkdir("root/data/deep");
    tree.Write("root/etc/hostname", "node\n");  // a file can be a mount point too
    tree.Symlink("/proc", "root/absolute");
    tree.Symlink("../../../../../../../../proc", "root/data/climbing");
    tree.Symlink("/data/deep", "root/inside");
    tree.Symlink("/nowhere", "root/dangling");
  }
  std::string root() const { return tree.path("root"); }
};

struct Case {
  const char* path;
  int err;           // 0: statfs succeeds, on the fixture's filesystem
  int err_elements;  // the same, resolved element by element
};

constexpr Case kCases[] = {
    {"/", 0, 0},
    {"/data", 0, 0},
    {"/data/deep", 0, 0},
    {"/etc/hostname", 0, 0},
    {"/proc", 0, 0},
    {"/data/../data/./deep", 0, 0},
    // ".." stops at the folder.
    {"/../../../proc", 0, 0},
    {"/data/../../../../proc", 0, 0},
    // Links resolve below the folder, or are refused on the way: never lead out of it.
    {"/absolute", 0, ELOOP},
    {"/data/climbing", 0, ELOOP},
    {"/inside", 0, ELOOP},
    {"/dangling", ENOENT, ELOOP},
    {"/missing", ENOENT, ENOENT},
    {"/etc/hostname/below", ENOTDIR, ENOTDIR},
};

void ExpectOutcome(int rc, int err, const struct ::statfs& st, int want) {
  if (want == 0) {
    ASSERT_EQ(rc, 0) << ErrnoText(err);
    EXPECT_NE(st.f_type, PROC_SUPER_MAGIC);  // the fixture's own filesystem, not /proc
    EXPECT_GT(st.f_blocks, 0u);
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, want) << ErrnoText(err);
  }
}

TEST(RootedStatfs, PathsResolveBelowTheFolder) {
  FixtureRoot fixture;
  auto rooted = RootedStatfs::Open(fixture.root());
  ASSERT_FALSE(rooted.err) << rooted.err.message();
  EXPECT_EQ(rooted.value->path(), fixture.root());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    struct ::statfs st {};
    errno = 0;
    const int rc = rooted.value->Statfs(c.path, &st);
    ExpectOutcome(rc, errno, st, c.err);
  }
}

// What a kernel without openat2 (or a filter refusing it) gets instead.
TEST(RootedStatfs, ElementByElementNeverFollowsALink) {
  FixtureRoot fixture;
  const int fd = ::open(fixture.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    struct ::statfs st {};
    errno = 0;
    const int rc = detail::statfsByElements(fd, c.path, &st);
    ExpectOutcome(rc, errno, st, c.err_elements);
  }
  ::close(fd);
}

TEST(RootedStatfs, TheFolderMustBeADirectory) {
  TempTree tree;
  const std::string file = tree.Write("file", "x");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {tree.path("missing"), "host_root: " + tree.path("missing") + ": no such file or directory"},
      {file, "host_root: " + file + ": not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto rooted = RootedStatfs::Open(c.path);
    EXPECT_EQ(rooted.err.message(), c.error);
    EXPECT_EQ(rooted.value, nullptr);
  }
}

}  // namespace
}  // namespace orbisk::probes::disk
