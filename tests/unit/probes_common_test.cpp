/*
 * Pins the behaviour that the probes rely on when they build host paths, read files by line and
 * parse text. The path tests set HOST_* variables through ScopedEnv and check the joined, cleaned
 * result. The file tests write exact bytes into a TempTree and compare both value and error,
 * because a failed open, a failed read and an empty file give different results. The text tests
 * are tables of input, wanted value and wanted message, so a change of wording in an error breaks
 * them too.
 */
#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::common {
namespace {

using orbisk::testing::ScopedEnv;
using orbisk::testing::TempTree;
using Lines = std::vector<std::string>;

// Picks the HostProc overload by the number of pieces, so that a table row can hold a plain list.
// The default branch passes just the first two pieces, so a row with three would silently lose its
// last one.
std::string HostProcWith(const std::vector<std::string>& pieces) {
  switch (pieces.size()) {
    case 0:
      return HostProc();
    case 1:
      return HostProc(pieces[0]);
    default:
      return HostProc(pieces[0], pieces[1]);
  }
}

// An unset variable and an empty one both fall back to /proc. With no pieces the root comes back
// exactly as set, while one piece, even an empty one, makes the whole path go through cleaning:
// "/host/proc/" stays as it is, but with "" it becomes "/host/proc".
TEST(HostRoots, HostProcJoinsAndCleansPieces) {
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> pieces;
    std::string want;
  };
  // Cleaning runs on the joined path, so a piece can climb out of the root: "/host//proc/./" with
  // ".." and "x" drops proc and gives "/host/x". Above "/" a ".." is discarded, whereas under
  // "relative" the first ".." cancels that name and the second is kept, giving "../stat".
  const Case cases[] = {
      {std::nullopt, {"stat"}, "/proc/stat"},
      {"", {"stat"}, "/proc/stat"},
      {std::nullopt, {}, "/proc"},
      {"/host/proc/", {"stat"}, "/host/proc/stat"},
      {"/host/proc/", {}, "/host/proc/"},  // the root alone is not cleaned
      {"/host//proc/./", {}, "/host//proc/./"},
      {std::nullopt, {"1/mountinfo"}, "/proc/1/mountinfo"},
      {"/host/proc", {"net", "dev"}, "/host/proc/net/dev"},
      {"/host/proc", {"", "stat"}, "/host/proc/stat"},
      {"/host/proc/", {""}, "/host/proc"},
      {"/host/proc", {"stat/"}, "/host/proc/stat"},
      {"/host//proc/./", {"..", "x"}, "/host/x"},
      {"/", {"..", "stat"}, "/stat"},
      {"/", {"../../x/./y/"}, "/x/y"},
      {"relative", {"../../stat"}, "../stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.env ? "HOST_PROC=" + *c.env : "HOST_PROC unset") +
                 " pieces=" + std::to_string(c.pieces.size()));
    ScopedEnv env("HOST_PROC", c.env);
    EXPECT_EQ(HostProcWith(c.pieces), c.want);
  }
}

// The outer guards unset all four variables, so the defaults are tested even when the environment
// of the test run sets one. The inner guards end with their block, which brings the unset state
// back for the last check.
TEST(HostRoots, EachRootHasItsVariableAndDefault) {
  ScopedEnv proc("HOST_PROC", std::nullopt);
  ScopedEnv sys("HOST_SYS", std::nullopt);
  ScopedEnv etc("HOST_ETC", std::nullopt);
  ScopedEnv dev("HOST_DEV", std::nullopt);
  EXPECT_EQ(HostSys("block"), "/sys/block");
  EXPECT_EQ(HostEtc("os-release"), "/etc/os-release");
  EXPECT_EQ(HostDev("sda"), "/dev/sda");
  {
    ScopedEnv s("HOST_SYS", "/h/sys");
    ScopedEnv e("HOST_ETC", "/h/etc");
    ScopedEnv d("HOST_DEV", "/h/dev");
    EXPECT_EQ(HostSys("block"), "/h/sys/block");
    EXPECT_EQ(HostEtc("os-release"), "/h/etc/os-release");
    EXPECT_EQ(HostDev("sda"), "/h/dev/sda");
    EXPECT_EQ(HostProc("stat"), "/proc/stat");  // the others stay untouched
  }
  // The environment is read on every call, not cached.
  EXPECT_EQ(HostSys("block"), "/sys/block");
}

TEST(HostRoots, CleanPath) {
  // A ".." removes the name before it. When no name is left, a relative path keeps it and a rooted
  // one drops it: "a/../../b" becomes "../b", but "/a/../../b" becomes "/b". A path that cancels
  // out completely, or is empty, becomes ".".
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/a/b/", "/a/b"},
      {"a/b/../..", "."},
      {"a/../../b", "../b"},
      {"./a//./b", "a/b"},
      {"/a/../../b", "/b"},
      {"../..", "../.."},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CleanPath(in), want);
  }
}

// A failed open yields a list holding one empty string, not an empty list. Code that tests the
// list for emptiness does not notice the failure; it has to look at the error.
TEST(ReadLines, OpenFailureGivesOneEmptyLineAndTheError) {
  TempTree tree;
  const std::string missing = tree.path("missing");
  auto r = ReadLines(missing);
  EXPECT_EQ(r.value, Lines{""});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "open " + missing + ": no such file or directory");
}

// A line counts once its newline has been read, so the tail after the last newline is dropped
// without an error. Just the newline itself is removed; carriage returns and blanks stay for the
// caller to trim.
TEST(ReadLines, LineRules) {
  struct Case {
    std::string name;
    std::string bytes;
    Lines want;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"unterminated last line dropped", "a\nb", {"a"}},
      {"only an unterminated line", "abc", {}},
      {"carriage return kept", "a\r\nb\n", {"a\r", "b"}},
      {"empty lines kept", "\n\nx\n", {"", "", "x"}},
      {"blanks kept", "  a b \t\n", {"  a b \t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    auto r = ReadLines(tree.Write("f", c.bytes));
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.value, c.want);
  }
}

TEST(ReadLines, OffsetAndCount) {
  struct Case {
    long offset;
    long n;
    Lines want;
  };
  // The offset is the number of lines to skip, and n is the most to return, with -1 for all the
  // rest. Asking past the end is no error: offset 2 with n 5 gives just "l2". Offset 3 lands on
  // the unterminated tail, which is not a line, so the list is empty.
  const Case cases[] = {
      {0, 1, {"l0"}},
      {1, 1, {"l1"}},
      {1, -1, {"l1", "l2"}},
      {0, -1, {"l0", "l1", "l2"}},
      {2, 5, {"l2"}},
      {3, -1, {}},
      {7, 2, {}},
      {0, 0, {}},
      {0, 3, {"l0", "l1", "l2"}},
  };
  TempTree tree;
  const std::string file = tree.Write("f", "l0\nl1\nl2\nunterminated");
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " n " + std::to_string(c.n));
    auto r = ReadLinesOffsetN(file, c.offset, c.n);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.value, c.want);
  }
}

TEST(ReadLines, LinesLongerThanOneReadStayWhole) {
  // The 3000 short lines take 28890 bytes, so the first long line runs from there to byte 68890.
  // Reading in pieces has to join them without cutting or splitting the line.
  const std::string long_line(40000, 'x');
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "line " + std::to_string(i) + "\n";
  bytes += long_line + "\nlast\n" + long_line;  // the final long line is unterminated
  TempTree tree;
  const std::string file = tree.Write("f", bytes);

  auto all = ReadLines(file);
  // The count is 3000 short lines, one long one and "last"; the second long line has no newline
  // and is left out. The check is an ASSERT because the indexes below would run past a shorter
  // list.
  ASSERT_EQ(all.value.size(), 3002u);
  EXPECT_EQ(all.value[2999], "line 2999");
  EXPECT_EQ(all.value[3000], long_line);
  EXPECT_EQ(all.value[3001], "last");

  auto some = ReadLinesOffsetN(file, 3000, 1);
  EXPECT_EQ(some.value, Lines{long_line});
}

// ForEachLine hands over exactly the lines of ReadLines, long ones included, and stops when asked.
TEST(ForEachLine, TheLinesOfReadLines) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(i) + "\n";
  const std::string long_line(40000, 'x');
  // The small inputs repeat those of LineRules. Since the expected lines come from ReadLines
  // itself, a change of the line rules has to be made in both functions together.
  const std::string cases[] = {
      "",
      "a\nb",
      "abc",
      "a\r\nb\n",
      "\n\nx\n",
      "  a b \t\n",
      many + long_line + "\nlast\n" + long_line,
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 20));
    TempTree tree;
    const std::string file = tree.Write("f", bytes);
    Lines seen;
    Error err = ForEachLine(file, [&](std::string_view line) {
      // The view is copied into an owning string, so the collected lines do not depend on how long
      // the reader keeps its bytes.
      seen.emplace_back(line);
      return true;
    });
    EXPECT_FALSE(err);
    EXPECT_EQ(seen, ReadLines(file).value);
  }

  TempTree tree;
  const std::string file = tree.Write("f", many);
  Lines first_two;
  // The callback returns false on its second call, when the size has reached 2. That line has
  // already been delivered, and stopping early is not reported as an error.
  EXPECT_FALSE(ForEachLine(file, [&](std::string_view line) {
    first_two.emplace_back(line);
    return first_two.size() < 2;
  }));
  EXPECT_EQ(first_two, (Lines{"line 0", "line 1"}));

  const std::string missing = tree.path("missing");
  int calls = 0;
  // The callback counts its calls and would go on reading. On a failed open it is not called at
  // all, unlike ReadLines, which puts one empty line in its list.
  Error err = ForEachLine(missing, [&](std::string_view) { return ++calls > 0; });
  EXPECT_EQ(err.message(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(ForEachLine(tree.Mkdir("dir"), [&](std::string_view) { return ++calls > 0; }));
  EXPECT_EQ(calls, 0);  // a directory opens but reads nothing, as in ReadLines
}

TEST(ReadLines, ReadFailureAfterOpenIsNotReported) {
  // A directory opens but cannot be read: the reading just ends.
  TempTree tree;
  auto r = ReadLines(tree.Mkdir("dir"));
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
}

// The bytes come back unchanged, with the carriage return and the unterminated tail that line
// reading would drop. The message names the step that failed: "open" for a missing file, "read"
// for a directory, where ReadLines reports nothing.
TEST(ReadFile, WholeFileOrError) {
  TempTree tree;
  auto ok = ReadFile(tree.Write("f", "a\r\nb"));
  EXPECT_FALSE(ok.err);
  EXPECT_EQ(ok.value, "a\r\nb");

  const std::string missing = tree.path("missing");
  auto gone = ReadFile(missing);
  EXPECT_EQ(gone.value, "");
  ASSERT_TRUE(gone.err);
  EXPECT_EQ(gone.err.message(), "open " + missing + ": no such file or directory");

  const std::string dir = tree.Mkdir("dir");
  auto unreadable = ReadFile(dir);
  EXPECT_EQ(unreadable.value, "");
  ASSERT_TRUE(unreadable.err);
  EXPECT_EQ(unreadable.err.message(), "read " + dir + ": is a directory");
}

TEST(PathExists, FollowsSymbolicLinks) {
  TempTree tree;
  const std::string file = tree.Write("f", "x");
  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(PathExists(tree.Mkdir("d")));
  EXPECT_TRUE(PathExists(tree.Symlink(file, "good-link")));
  // The link itself exists, but its target does not, and the target decides. A path below a
  // regular file likewise counts as absent.
  EXPECT_FALSE(PathExists(tree.Symlink(tree.path("nowhere"), "dangling-link")));
  EXPECT_FALSE(PathExists(tree.path("missing")));
  EXPECT_FALSE(PathExists(file + "/below-a-file"));
}

// StringsContains looks for the text inside the elements, so an empty text is found as soon as
// there is one element. StringsHas trims blanks around an element and then needs equality: "
// \text4 \n" matches "ext4", but "nodev ext4" does not.
TEST(StringLists, ContainsAndHas) {
  const Lines fs = {"nodev\tsysfs", "nodev ext4", " \text4 \n"};
  EXPECT_TRUE(StringsContains(fs, "ext"));
  EXPECT_TRUE(StringsContains(fs, ""));
  EXPECT_FALSE(StringsContains(fs, "xfs"));
  EXPECT_FALSE(StringsContains({}, ""));

  EXPECT_TRUE(StringsHas(fs, "ext4"));
  EXPECT_TRUE(StringsHas({" \text4 \n"}, "ext4"));
  EXPECT_FALSE(StringsHas({"nodev ext4"}, "ext4"));  // a whole element, not a part
  EXPECT_FALSE(StringsHas({"ext4"}, "ext"));
  EXPECT_FALSE(StringsHas({}, ""));
}

TEST(Text, FieldsSplitTrim) {
  EXPECT_EQ(Fields("  cpu0  1\t2\n"), (std::vector<std::string_view>{"cpu0", "1", "2"}));
  EXPECT_TRUE(Fields(" \t\n").empty());
  std::array<std::string_view, 2> two;
  // The return value counts all fields found, here 3, although the array has room for two. It can
  // therefore exceed the array size and must not be used unchecked as an index limit.
  EXPECT_EQ(FieldsInto("  low  10 extra\n", two), 3u);
  EXPECT_EQ(two[0], "low");
  EXPECT_EQ(two[1], "10");
  EXPECT_EQ(FieldsInto(" \t", two), 0u);
  // Split keeps empty parts and blanks, and an empty input still gives one empty part. Fields, by
  // contrast, treats a run of blanks as one separator and gives nothing for blank text.
  EXPECT_EQ(Split("a::b", ":"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(Split("", ":"), (std::vector<std::string_view>{""}));
  EXPECT_EQ(Split("MemTotal: 1 kB", ":"), (std::vector<std::string_view>{"MemTotal", " 1 kB"}));
  EXPECT_EQ(TrimSpace("\t a b \r\n"), "a b");
  EXPECT_EQ(ReplaceAll("16 kB kB", " kB", ""), "16");
}

TEST(Text, ParseUint64) {
  struct Case {
    std::string in;
    std::uint64_t want;
    std::string err;
  };
  // The whole text must be digits: a sign, a blank, a unit or a hex prefix is a syntax error, even
  // for "+0". The largest accepted value is 2^64 - 1, and one more is out of range.
  const Case cases[] = {
      {"0", 0, ""},
      {"16384", 16384, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"18446744073709551616", UINT64_MAX, "parsing \"18446744073709551616\": value out of range"},
      {"-1", 0, "parsing \"-1\": invalid syntax"},
      {"abc", 0, "parsing \"abc\": invalid syntax"},
      {"", 0, "parsing \"\": invalid syntax"},
      {" 1", 0, "parsing \" 1\": invalid syntax"},
      {"1 kB", 0, "parsing \"1 kB\": invalid syntax"},
      {"16384kB", 0, "parsing \"16384kB\": invalid syntax"},
      {"0x10", 0, "parsing \"0x10\": invalid syntax"},
      {"+1", 0, "parsing \"+1\": invalid syntax"},
      {"+0", 0, "parsing \"+0\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseUint64(c.in);
    EXPECT_EQ(r.err.message(), c.err);
    // The flag is checked apart from the message, so that an error with empty text cannot pass as
    // success.
    EXPECT_EQ(static_cast<bool>(r.err), !c.err.empty());
    if (!r.err) {
      EXPECT_EQ(r.value, c.want);
    }
  }
}

TEST(Text, ParseInt64) {
  struct Case {
    std::string in;
    std::int64_t want;
    std::string err;
  };
  // Unlike the unsigned parser, this one takes a leading plus or minus. Both ends of the range are
  // accepted, and one step beyond either is out of range, not wrapped.
  const Case cases[] = {
      {"-1", -1, ""},
      {"+7", 7, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"9223372036854775808", 0, "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "parsing \"-9223372036854775809\": value out of range"},
      {"-", 0, "parsing \"-\": invalid syntax"},
      {"1.5", 0, "parsing \"1.5\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseInt64(c.in);
    EXPECT_EQ(r.err.message(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.value, c.want);
    }
  }
}

TEST(Text, ParseFloat64) {
  struct Case {
    std::string in;
    double want;
    std::string err;
  };
  // Plain decimals and exponents pass, but spelled-out nan and infinity and hex floats are syntax
  // errors, although the C library's strtod would take them. This keeps non-finite values out of
  // later sums. "1e400" is well formed but above the largest double, about 1.8e308, so it is out
  // of range instead.
  const Case cases[] = {
      {"12345", 12345.0, ""},
      {"0", 0.0, ""},
      {"-0.5", -0.5, ""},
      {"+2.5", 2.5, ""},
      {".5", 0.5, ""},
      {"1.5e3", 1500.0, ""},
      {"18446744073709551615", 18446744073709551615.0, ""},
      {"abc", 0, "parsing \"abc\": invalid syntax"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"--1", 0, "parsing \"--1\": invalid syntax"},
      {"+-1", 0, "parsing \"+-1\": invalid syntax"},
      {"1,5", 0, "parsing \"1,5\": invalid syntax"},
      {"12 ", 0, "parsing \"12 \": invalid syntax"},
      {"1e400", 0, "parsing \"1e400\": value out of range"},
      {"nan", 0, "parsing \"nan\": invalid syntax"},
      {"NaN", 0, "parsing \"NaN\": invalid syntax"},
      {"inf", 0, "parsing \"inf\": invalid syntax"},
      {"-inf", 0, "parsing \"-inf\": invalid syntax"},
      {"+Infinity", 0, "parsing \"+Infinity\": invalid syntax"},
      {"nan(1)", 0, "parsing \"nan(1)\": invalid syntax"},
      {"0x1p3", 0, "parsing \"0x1p3\": invalid syntax"},
      {".", 0, "parsing \".\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseFloat64(c.in);
    EXPECT_EQ(r.err.message(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.value, c.want);
    }
  }
}

}  // namespace
}  // namespace orbisk::probes::common
