#include "probes/common/kept_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "probes/common/files.hpp"
#include "support/own_mount_namespace.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::common {
namespace {

using Extent = KeptFiles::Extent;

// The kernel makes a new one at every read: a kept descriptor must give a new one each time.
constexpr const char* kUuid = "/proc/sys/kernel/random/uuid";

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(KeptFiles, AKeptDescriptorGivesTheFileAnew) {
  const std::size_t before = OpenDescriptors();
  {
    KeptFiles kept(8);
    std::string first, second;
    ASSERT_EQ(kept.Read(kUuid, 0, Extent::kWhole, first), 0);
    ASSERT_EQ(kept.Read(kUuid, 0, Extent::kWhole, second), 0);
    EXPECT_EQ(first.size(), 37u) << first;  // 36 characters and a line feed
    EXPECT_EQ(second.size(), 37u) << second;
    EXPECT_NE(first, second);
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);  // closed with the cache
}

TEST(KeptFiles, FilesOfOtherFilesystemsAreReadAnewEachTime) {
  orbisk::testing::TempTree tree;
  const std::string path = tree.Write("figure", "1\n");
  KeptFiles kept(8);
  std::string text;
  ASSERT_EQ(kept.Read(path, 0, Extent::kWhole, text), 0);
  EXPECT_EQ(text, "1\n");
  // Replaced as editors and atomic writers do: a new file under the same name.
  const std::string next = tree.Write("figure.new", "2\n");
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  ASSERT_EQ(kept.Read(path, 0, Extent::kWhole, text), 0);
  EXPECT_EQ(text, "2\n");
  EXPECT_EQ(kept.size(), 0u);
}

TEST(KeptFiles, TheCapacityBoundsTheDescriptorsAndEveryFileIsStillRead) {
  KeptFiles kept(1);
  for (int round = 0; round < 2; ++round) {
    for (const char* path : {"/proc/uptime", "/proc/loadavg", kUuid}) {
      std::string text;
      EXPECT_EQ(kept.Read(path, 0, Extent::kWhole, text), 0) << path;
      EXPECT_FALSE(text.empty()) << path;
    }
  }
  EXPECT_EQ(kept.size(), 1u);
}

TEST(KeptFiles, DescriptorsUnreadForTwoRoundsAreClosed) {
  const std::size_t before = OpenDescriptors();
  KeptFiles kept(8);
  std::string text;
  ASSERT_EQ(kept.Read("/proc/uptime", 0, Extent::kWhole, text), 0);
  kept.BeginRound();
  EXPECT_EQ(kept.size(), 1u);  // read in the round before
  kept.BeginRound();
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
  ASSERT_EQ(kept.Read("/proc/uptime", 0, Extent::kWhole, text), 0);
  kept.BeginRound();
  ASSERT_EQ(kept.Read("/proc/uptime", 0, Extent::kWhole, text), 0);
  kept.BeginRound();
  EXPECT_EQ(kept.size(), 1u);  // read in every round: stays
}

TEST(KeptFiles, AnotherIdentityUnderThePathIsOpenedAnew) {
  const std::size_t before = OpenDescriptors();
  KeptFiles kept(8);
  std::string text;
  int opened = 0;
  const int dir = ::open("/proc/sys/kernel/random", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto folder = [&] {
    ++opened;
    return dir;
  };
  ASSERT_EQ(kept.ReadAt(kUuid, 1, Extent::kAttribute, folder, "uuid", text), 0);
  EXPECT_EQ(text.size(), 37u);
  ASSERT_EQ(kept.ReadAt(kUuid, 1, Extent::kAttribute, folder, "uuid", text), 0);
  EXPECT_EQ(opened, 1);  // kept: the folder is not needed
  ASSERT_EQ(kept.ReadAt(kUuid, 2, Extent::kAttribute, folder, "uuid", text), 0);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(OpenDescriptors(), before + 2);  // the folder and one kept descriptor
  ::close(dir);
}

TEST(KeptFiles, FailuresGiveTheErrnoAndNoText) {
  KeptFiles kept(8);
  std::string text = "stale";
  EXPECT_EQ(kept.Read("/proc/no-such-file", 0, Extent::kWhole, text), ENOENT);
  EXPECT_TRUE(text.empty());
  text = "stale";
  auto no_folder = [] { return -1; };
  EXPECT_NE(kept.ReadAt("/proc/x/uuid", 0, Extent::kAttribute, no_folder, "uuid", text), 0);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(kept.size(), 0u);
}

TEST(KeptFiles, SysfsAttributesAreKept) {
  const std::string path = "/sys/class/net/lo/mtu";
  if (::access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path;
  KeptFiles kept(8);
  std::string first, second;
  ASSERT_EQ(kept.Read(path, 0, Extent::kAttribute, first), 0);
  ASSERT_EQ(kept.Read(path, 0, Extent::kAttribute, second), 0);
  EXPECT_EQ(first, second);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(kept.size(), 1u);
}

TEST(KeptFiles, ReadFileGoesThroughTheKeptDescriptorsOfItsScopeOnly) {
  KeptFiles kept(8);
  const auto missing_outside = ReadFile("/proc/no-such-file");
  {
    const KeptReads scope(kept);
    const auto first = ReadFile(kUuid);
    const auto second = ReadFile(kUuid);
    ASSERT_FALSE(first.err);
    ASSERT_FALSE(second.err);
    EXPECT_EQ(first.value.size(), 37u);
    EXPECT_NE(first.value, second.value);
    EXPECT_EQ(kept.size(), 1u);
    // A failure reads as it does without the scope.
    const auto missing = ReadFile("/proc/no-such-file");
    ASSERT_TRUE(missing.err);
    EXPECT_EQ(missing.err.message(), missing_outside.err.message());
    EXPECT_EQ(missing.value, "");
  }
  ASSERT_FALSE(ReadFile("/proc/uptime").err);
  EXPECT_EQ(kept.size(), 1u);  // outside the scope: opened and closed
}

// A table of many pages that grows and shrinks between the reads of a kept descriptor (which
// expects the size it read last) comes whole each time, as a fresh open reads it. In a child with
// a mount namespace of its own: the first failed step, or empty.
std::string GrowAndShrink(const std::string& root) {
  KeptFiles kept(8);
  const std::string table = "/proc/self/mountinfo";
  std::string text;
  auto same_as_fresh = [&](const char* step) -> std::string {
    if (int err = kept.Read(table, 0, Extent::kWhole, text); err != 0) {
      return std::string(step) + ": read failed";
    }
    const auto fresh = ReadFile(table);  // outside a scope: opened anew
    if (fresh.err || fresh.value != text) {
      return std::string(step) + ": " + std::to_string(text.size()) +
             " bytes where a fresh read gives " + std::to_string(fresh.value.size());
    }
    return "";
  };
  std::string failed = same_as_fresh("before");
  const std::size_t before = text.size();
  constexpr int kMounts = 200;  // some 20 KiB more: several pages
  for (int i = 0; i < kMounts && failed.empty(); ++i) {
    const std::string point = root + "/m" + std::to_string(i);
    if (::mkdir(point.c_str(), 0700) != 0 ||
        ::mount("orbisk-kept-test", point.c_str(), "tmpfs", 0, "size=4k") != 0) {
      failed = "mount failed";
    }
  }
  if (failed.empty()) failed = same_as_fresh("grown");
  if (failed.empty() && text.size() < before + 3 * 4096) failed = "it did not grow";
  for (int i = 0; i < kMounts; ++i) ::umount((root + "/m" + std::to_string(i)).c_str());
  if (failed.empty()) failed = same_as_fresh("shrunk");
  if (failed.empty() && text.size() != before) failed = "it did not shrink back";
  return failed;
}

TEST(KeptFiles, ATableThatGrowsAndShrinksComesWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  orbisk::testing::TempTree tree;
  const std::string root = tree.Mkdir("mounts");
  EXPECT_EQ(orbisk::testing::InOwnMountNamespace([&] { return GrowAndShrink(root); }), "");
}

}  // namespace
}  // namespace orbisk::probes::common
