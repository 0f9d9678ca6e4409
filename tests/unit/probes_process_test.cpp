/*
 * Checks the reading of a process's own figures, from the parser of one stat line, through the
 * reader below a chosen proc root, up to the call on the live process. One stat line with known
 * numbers feeds both parser and reader, so the two are held to the same figures. The temp tree
 * makes the expected descriptor count exact, while the tests on the live process compare with a
 * fresh listing or with bounds.
 */
#include "probes/process/process.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_tree.hpp"

namespace orbisk::probes::process {
namespace {

using orbisk::testing::TempTree;

// A stat line of a process whose name holds blanks and parentheses: utime 250, stime 50,
// starttime 1000, vsize 8392704, rss 900.
constexpr char kStatLine[] =
    "4242 (orbisk (a) b) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 1000 "
    "8392704 900 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";

TEST(SelfStat, ParsesFieldsAfterTheLastParenthesis) {
  // At 100 ticks a second, 250 ticks are 2.5 s, 50 are 0.5 s and 1000 are 10 s. The name holds a
  // ")" of its own, so a cut at the first one would shift the fields.
  auto got = detail::parsePidStat(kStatLine, 100);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value.UserSeconds, 2.5);
  EXPECT_EQ(got.value.SystemSeconds, 0.5);
  EXPECT_EQ(got.value.StartSinceBoot, 10.0);
  EXPECT_EQ(got.value.VirtualBytes, 8392704u);
  EXPECT_EQ(got.value.ResidentPages, 900u);
}

TEST(SelfStat, BrokenLinesFail) {
  const struct {
    const char* name;
    const char* text;
    const char* err;
  } cases[] = {
      {"no name", "4242 S 1 2 3\n", "wrong stat format"},
      {"too few fields", "4242 (x) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50\n",
       "wrong stat format"},
      {"empty", "", "wrong stat format"},
      {"not a number", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 2x 50 0 0 20 0 3 0 1000 8392704 900 1\n",
       "parsing \"2x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::parsePidStat(c.text, 100).err.message(), c.err);
  }
}

TEST(SelfStat, ReadsStatAndCountsDescriptorsBelowAProcRoot) {
  TempTree tree;
  tree.Write("self/stat", kStatLine);
  for (const char* fd : {"0", "1", "2", "7"}) tree.Write(std::string("self/fd/") + fd, "");
  auto got = detail::readSelf(tree.root());
  ASSERT_FALSE(got.err) << got.err.message();
  // utime and stime together, 250 + 50 ticks, over the machine's own tick rate, as readSelf is
  // given no rate.
  EXPECT_DOUBLE_EQ(got.value.CPUSeconds, 300.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
  EXPECT_EQ(got.value.ResidentBytes, 900u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(got.value.VirtualBytes, 8392704u);
  EXPECT_EQ(got.value.OpenFDs, 4u);
  EXPECT_GT(got.value.MaxFDs, 0u);

  TempTree empty;
  EXPECT_EQ(detail::readSelf(empty.root()).err.message(),
            "open " + empty.path("self/stat") + ": no such file or directory");
  // Replaces the good line in the same tree: a bad stat line fails the read although self/fd is
  // still whole.
  tree.Write("self/stat", "x");
  EXPECT_EQ(detail::readSelf(tree.root()).err.message(), "wrong stat format");
}

// The count the kernel gives as the folder's size is the listing's.
TEST(SelfStat, CountsItsOwnDescriptorsAsAListingDoes) {
  std::uint64_t listed = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++listed;
  }
  ::closedir(dir);
  auto got = detail::countOpenFDs("/proc/self/fd");
  ASSERT_FALSE(got.err) << got.err.message();
  // With 0, 1 and 2 open, the listing shows a fourth entry for itself. It is closed before the
  // count, which must then give 3.
  EXPECT_EQ(got.value, listed - 1) << "less the listing's own descriptor";
}

TEST(SelfStat, TheAgentItself) {
  auto got = Self();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_GT(got.value.ResidentBytes, 0u);
  EXPECT_GE(got.value.OpenFDs, 3u);  // at least the standard streams
  const double now = static_cast<double>(::time(nullptr));
  // ::time drops the fraction of the second, so a start within the current second may lie above
  // now.
  EXPECT_LE(got.value.StartTime, now + 1);
  EXPECT_GT(got.value.StartTime, now - 3600);  // the test binary started within the hour
}

}  // namespace
}  // namespace orbisk::probes::process
