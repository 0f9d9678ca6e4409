/*
 * Checks the memory and swap probes against fixture trees, small trees written for one case, and
 * single lines. Meminfo text passes through a line parser into a record in bytes, from which the
 * used, cached and available figures are then derived. Where MemAvailable is missing, the
 * available figure is estimated from the zone watermarks, or from free plus cached memory when
 * there is no zoneinfo. Swap sizes come from the running kernel through sysinfo, while the paging
 * counters come from the given tree, so one test mixes live and fixed figures.
 */
#include "probes/mem/detail.hpp"
#include "probes/mem/mem.hpp"

#include <sys/sysinfo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_roots.hpp"
#include "support/record_fields.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::mem {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::TempTree;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kKiB = 1024;

TEST(VirtualMemory, ReadsTheFixtureTree) {
  auto r = detail::readVirtualMemory(orbisk::testing::ProcAt(FixturePath("basic") + "/proc"));
  ASSERT_FALSE(r.err) << r.err.message();
  const VirtualMemoryStat& m = r.value;
  EXPECT_EQ(m.Total, 16314536 * kKiB);
  EXPECT_EQ(m.Available, 12987448 * kKiB);
  EXPECT_EQ(m.Free, 8972376 * kKiB);
  EXPECT_EQ(m.Buffers, 299484 * kKiB);
  EXPECT_EQ(m.Cached, (3616204 + 322396) * kKiB);  // page cache plus reclaimable slab
  // Used is what remains of the total after free memory, buffers, page cache and reclaimable slab:
  // 3104076 kB. The next check divides that figure by the total, which gives about 19.03 percent.
  EXPECT_EQ(m.Used, (16314536 - 8972376 - 299484 - 3616204 - 322396) * kKiB);
  EXPECT_DOUBLE_EQ(m.UsedPercent, 3104076.0 / 16314536.0 * 100);
  EXPECT_EQ(m.Active, 4235152 * kKiB);
  EXPECT_EQ(m.Inactive, 2363080 * kKiB);
  EXPECT_EQ(m.Shared, 33384 * kKiB);
  EXPECT_EQ(m.Slab, 520612 * kKiB);
  EXPECT_EQ(m.SReclaimable, 322396 * kKiB);
  EXPECT_EQ(m.SUnreclaim, 198216 * kKiB);
  EXPECT_EQ(m.CommittedAS, 9474372 * kKiB);
  EXPECT_EQ(m.VMallocTotal, 34359738367 * kKiB);
  EXPECT_EQ(m.HugePageSize, 2048 * kKiB);
  EXPECT_EQ(m.Dirty, 352 * kKiB);
  EXPECT_EQ(m.Wired, 0u);
  EXPECT_EQ(m.Laundry, 0u);
}

TEST(VirtualMemory, EstimatesAvailableWithoutMemAvailable) {
  // Zoneinfo counts its watermarks in pages, so the byte figures expected below hold for one page
  // size only.
  if (detail::pageSize() != 4096) GTEST_SKIP() << "the fixture's figures assume 4 KiB pages";
  // Called one step below readVirtualMemory because its result also carries the second record,
  // with the active and inactive figures checked at the end.
  auto r =
      detail::fillFromMeminfo(orbisk::testing::ProcAt(FixturePath("no-memavailable") + "/proc"));
  ASSERT_FALSE(r.err) << r.err.message();
  const VirtualMemoryStat& m = r.value.mem;
  // Low watermarks 10 + 15 pages = 102400 bytes:
  // 1024000 - 102400 + (614400 - 102400) + (102400 - 51200).
  EXPECT_EQ(m.Available, 1484800u);
  EXPECT_EQ(m.Cached, 409600u);
  // This leaves 2658304 bytes. Used takes off buffers and cached memory, whereas the estimate of
  // Available above works from file pages and reclaimable slab.
  EXPECT_EQ(m.Used, 4194304u - 1024000 - 102400 - 409600);
  EXPECT_EQ(m.HugePagesTotal, 4u);  // page counts, not kB
  EXPECT_EQ(m.HugePagesFree, 3u);
  EXPECT_EQ(m.HugePageSize, 2097152u);
  // This and the next figure are the 614400 bytes of file pages in the estimate: 409600 active
  // plus 204800 inactive.
  EXPECT_EQ(r.value.ex.ActiveFile, 409600u);
  EXPECT_EQ(r.value.ex.InactiveFile, 204800u);
  EXPECT_EQ(r.value.ex.ActiveAnon, 307200u);
  EXPECT_EQ(r.value.ex.InactiveAnon, 307200u);
}

TEST(VirtualMemory, MeminfoVariants) {
  // Of 1000 kB, taking off 200 free, 100 buffers, 300 cached and 100 reclaimable slab leaves 300
  // kB used: 307200 bytes, or 30 percent. The rows built on this text differ in how Available is
  // found, so their other figures stay the same.
  const std::string base =
      "MemTotal:        1000 kB\nMemFree:          200 kB\nBuffers:          100 kB\n"
      "Cached:           300 kB\nSReclaimable:     100 kB\n";
  struct Case {
    std::string name;
    std::optional<std::string> meminfo;  // nullopt: no meminfo file
    std::optional<std::string> zoneinfo;
    std::uint64_t total, free, buffers, cached, available, used;
    double used_percent;
  };
  // Results are clamped at zero, not wrapped: 100 kB less 80 free and 30 buffers would be -10 kB,
  // so used is 0. In the duplicate row the line "MemFree: 1: 2 kB" has a second colon and is
  // ignored, which leaves free at 0 and makes the whole 2000 kB count as used. The tab and the
  // carriage return around 1000 kB do no harm. In the last row 4 - 1 = 3 kB gives 75 percent.
  const Case cases[] = {
      {"kernel gives MemAvailable", base + "MemAvailable:     500 kB\n", std::nullopt, 1024000,
       204800, 102400, 409600, 512000, 307200, 30},
      {"no MemAvailable, no file figures: Free + Cached", base, std::nullopt, 1024000, 204800,
       102400, 409600, 614400, 307200, 30},
      {"no MemAvailable and no zoneinfo: Free + Cached",
       base + "Active(file):     400 kB\nInactive(file):   200 kB\n", std::nullopt, 1024000, 204800,
       102400, 409600, 614400, 307200, 30},
      {"unreadable meminfo gives zeros", std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0, 0},
      {"no MemTotal: percent 0, used 0", "MemFree: 5 kB\n", std::nullopt, 0, 5120, 0, 0, 5120, 0,
       0},
      {"parts beyond the total: used 0",
       "MemTotal: 100 kB\nMemFree: 80 kB\nBuffers: 30 kB\nMemAvailable: 90 kB\n", std::nullopt,
       102400, 81920, 30720, 0, 92160, 0, 0},
      {"later duplicate wins, other keys and odd lines ignored",
       "MemTotal: 1 kB\nMemTotal: 2000 kB\nDirectMap4k: lots\nWeird: a: b\nMemFree: 1: 2 kB\n"
       "no colon here\n\nMemAvailable:\t1000 kB\r\n",
       std::nullopt, 2048000, 0, 0, 0, 1024000, 2048000, 100},
      {"kB written twice", "MemTotal: 4 kB kB\nMemFree: 1 kB\nMemAvailable: 2 kB\n", std::nullopt,
       4096, 1024, 0, 0, 2048, 3072, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, so that a row without a meminfo file does not find the one from the
    // row before.
    TempTree tree;
    if (c.meminfo) tree.Write("meminfo", *c.meminfo);
    if (c.zoneinfo) tree.Write("zoneinfo", *c.zoneinfo);
    auto r = detail::readVirtualMemory(orbisk::testing::ProcAt(tree.root()));
    // This holds for the row without a meminfo file too: readVirtualMemory answers with zeros and
    // no error there, while MeminfoFields reports the same absence as an error.
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value.Total, c.total);
    EXPECT_EQ(r.value.Free, c.free);
    EXPECT_EQ(r.value.Buffers, c.buffers);
    EXPECT_EQ(r.value.Cached, c.cached);
    EXPECT_EQ(r.value.Available, c.available);
    EXPECT_EQ(r.value.Used, c.used);
    EXPECT_DOUBLE_EQ(r.value.UsedPercent, c.used_percent);
  }
}

// A key the parser knows must carry a plain unsigned decimal number, unlike unknown keys, whose
// values are ignored. In "12kB" there is no blank to split off the unit, so the whole word is
// taken as the number and rejected. A sign is rejected even before zero. The last row has a
// well-formed number above 18446744073709551615, the largest 64-bit value, and therefore gets the
// range message instead of the syntax one.
TEST(VirtualMemory, KnownKeyThatIsNoNumberFails) {
  const std::pair<std::string, std::string> cases[] = {
      {"MemTotal: 1000 kB\nMemFree: 12kB\n", "parsing \"12kB\": invalid syntax"},
      {"HugePages_Total: -1\n", "parsing \"-1\": invalid syntax"},
      {"MemTotal: +1000 kB\n", "parsing \"+1000\": invalid syntax"},
      {"HugePages_Free: +0\n", "parsing \"+0\": invalid syntax"},
      {"Active(file): \n", "parsing \"\": invalid syntax"},
      {"MemTotal: 99999999999999999999 kB\n",
       "parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& [meminfo, want] : cases) {
    SCOPED_TRACE(meminfo);
    TempTree tree;
    tree.Write("meminfo", meminfo);
    auto r = detail::readVirtualMemory(orbisk::testing::ProcAt(tree.root()));
    EXPECT_EQ(r.err.message(), want);
    // In the first row MemTotal had already parsed as 1000 kB before the bad MemFree, so the zero
    // shows that earlier figures are dropped on failure.
    EXPECT_EQ(r.value.Total, 0u);  // no record
  }
}

// The parser on its own, in contrast to readVirtualMemory, keeps what it had read before the
// failure: 1 kB of total memory is still there as 1024, and the MemFree line after the bad one has
// no effect.
TEST(ParseMeminfo, StopsAtTheBadValueWithTheFiguresSoFar) {
  detail::MeminfoParser parser;
  for (const char* line : {"MemTotal: 1 kB", "Buffers: x kB", "MemFree: 2 kB"}) {
    if (!parser.Line(line)) break;
  }
  auto r = parser.Finish();
  EXPECT_EQ(r.err.message(), "parsing \"x\": invalid syntax");
  EXPECT_EQ(r.value.records.mem.Total, 1024u);
  EXPECT_EQ(r.value.records.mem.Free, 0u);
}

// MeminfoFields lists the figures under the kernel's own names. The order is fixed by the function
// and not by the file: MemFree comes first in the first text, yet MemTotal leads the result. The
// third value of a field tells sizes, already turned into bytes, from plain counts such as the 4
// of HugePages_Total. Keys outside the list, here AnonPages and Foo, are left out without an
// error.
TEST(MeminfoFields, TheKernelsFiguresByTheirNames) {
  const struct {
    const char* name;
    const char* meminfo;
    std::vector<MeminfoField> want;
  } cases[] = {
      {"raw figures in a fixed order, only those present",
       "MemFree: 2 kB\nMemTotal: 8 kB\nCached: 3 kB\nSReclaimable: 1 kB\nAnonPages: 5 kB\n",
       {{"MemTotal", 8 * kKiB, true},
        {"MemFree", 2 * kKiB, true},
        {"Cached", 3 * kKiB, true},  // without the reclaimable slab VirtualMemory adds
        {"SReclaimable", 1 * kKiB, true}}},
      {"page counts and parenthesised names",
       "HugePages_Total: 4\nActive(file): 7 kB\nHugepagesize: 2048 kB\n",
       {{"HugePages_Total", 4, false},
        {"Hugepagesize", 2048 * kKiB, true},
        {"Active(file)", 7 * kKiB, true}}},
      {"a repeated key: the later value",
       "MemTotal: 1 kB\nMemTotal: 2 kB\n",
       {{"MemTotal", 2 * kKiB, true}}},
      {"nothing known", "Foo: 1 kB\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Write("meminfo", c.meminfo);
    auto r = MeminfoFields(orbisk::testing::ProcAt(tree.root()));
    ASSERT_FALSE(r.err) << r.err.message();
    // Fatal on purpose: the loop below indexes the result by the wanted size and would read past
    // the end of a shorter one.
    ASSERT_EQ(r.value.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r.value[i].Name, c.want[i].Name);
      EXPECT_EQ(r.value[i].Value, c.want[i].Value);
      EXPECT_EQ(r.value[i].Bytes, c.want[i].Bytes);
    }
  }
}

TEST(MeminfoFields, FailuresAreErrors) {
  TempTree tree;
  EXPECT_EQ(MeminfoFields(orbisk::testing::ProcAt(tree.root())).err.message(),
            "open " + tree.path("meminfo") + ": no such file or directory");
  // MemTotal is good and MemFree is not; the result must still be empty, with no partial list.
  tree.Write("meminfo", "MemTotal: 8 kB\nMemFree: x kB\n");
  auto r = MeminfoFields(orbisk::testing::ProcAt(tree.root()));
  EXPECT_EQ(r.err.message(), "parsing \"x\": invalid syntax");
  EXPECT_TRUE(r.value.empty());
}

// The watermark is the sum of the "low" figures times the page size. It comes off free memory
// once; file cache and reclaimable slab are each reduced by the watermark or by half of
// themselves, whichever is less. With the same 614400 bytes of file cache, the first row takes off
// the watermark of 102400, and the second, whose watermark is 409600, takes off the half, 307200.
TEST(AvailableFromZoneinfo, Estimate) {
  struct Case {
    std::string name;
    std::uint64_t free, active_file, inactive_file, sreclaimable;
    Lines zoneinfo;
    std::uint64_t page_size;
    std::uint64_t want;
  };
  const Lines lows = {"Node 0, zone DMA", "        low      10", "Node 0, zone Normal",
                      "        low      15", "        high     18"};
  // Just the lines that start with the word "low" and carry a number count. The "high" line adds
  // nothing, and in the fourth row only "low 10 extra" does, so 40960 bytes come off. A watermark
  // of 1000 pages, 4096000 bytes, against 10240 free bytes would go below zero and gives 0. In the
  // last row 3 / 2 = 1 and 5 / 2 = 2 in whole numbers, so the result is 2000 + 2 + 3 - 1000 =
  // 1005.
  const Case cases[] = {
      {"watermarks of two zones", 1024000, 409600, 204800, 102400, lows, 4096, 1484800},
      {"larger pages", 1024000, 409600, 204800, 102400, lows, 16384,
       // low 409600: 1024000 + (614400 - 307200) + (102400 - 51200) - 409600
       972800},
      {"no watermarks",
       1000,
       600,
       400,
       100,
       {"Node 0, zone DMA", "  pages free 3"},
       4096,
       1000 + 1000 + 100},
      {"lines without a number add nothing",
       1024000,
       0,
       0,
       0,
       {"", "   ", "low", "low abc", "low -5", "  low 10 extra"},
       4096,
       1024000 - 10 * 4096},
      {"free below the watermark, cache makes up for it",
       10240,
       4096000,
       0,
       0,
       {"low 10"},
       4096,
       10240 + (4096000 - 40960) - 40960},
      {"watermark above everything: 0, not a wrap", 10240, 0, 0, 0, {"low 1000"}, 4096, 0},
      {"halving drops the remainder",
       2000,
       3,
       0,
       5,
       {"low 1000"},
       1,
       2000 + (3 - 1) + (5 - 2) - 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualMemoryStat m;
    m.Free = c.free;
    m.SReclaimable = c.sreclaimable;
    m.Cached = 999;  // not part of the estimate
    VirtualMemoryExStat ex;
    ex.ActiveFile = c.active_file;
    ex.InactiveFile = c.inactive_file;
    EXPECT_EQ(detail::availableFromZoneinfo(m, ex, c.zoneinfo, c.page_size), c.want);
  }
}

// The fallback adds Cached, a figure that the watermark estimate leaves out.
TEST(CalcuateAvailVmem, FreePlusCachedWithoutZoneinfo) {
  TempTree tree;
  VirtualMemoryStat m;
  m.Free = 100;
  m.Cached = 50;
  EXPECT_EQ(detail::calcuateAvailVmem(orbisk::testing::ProcAt(tree.root()), m, {}), 150u);
}

TEST(SwapMemory, FromSysinfoFigures) {
  struct Case {
    std::string name;
    std::uint64_t totalswap, freeswap;
    std::uint32_t mem_unit;
    std::uint64_t total, used, free;
    double used_percent;
  };
  // Sysinfo counts in units of mem_unit bytes: 1000 - 250 = 750 units of 1024 make 768000 bytes
  // used, or 75 percent. A total of zero must not be divided by, so its percentage is 0. When free
  // exceeds total, used is clamped to 0 but the free figure is still reported as given.
  const Case cases[] = {
      {"quarter free", 1000, 250, 1024, 1024000, 768000, 256000, 75},
      {"no swap", 0, 0, 1, 0, 0, 0, 0},
      {"unit of one byte", 4294967296, 4294967296, 1, 4294967296, 0, 4294967296, 0},
      {"products in 64 bits", 4294967295, 0, 4096, 4294967295ull * 4096, 4294967295ull * 4096, 0,
       100},
      {"free above total: used 0", 10, 20, 1, 10, 0, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwapMemoryStat s = detail::swapFromSysinfo(c.totalswap, c.freeswap, c.mem_unit);
    EXPECT_EQ(s.Total, c.total);
    EXPECT_EQ(s.Used, c.used);
    EXPECT_EQ(s.Free, c.free);
    EXPECT_DOUBLE_EQ(s.UsedPercent, c.used_percent);
  }
}

TEST(SwapMemory, VmstatCounters) {
  SwapMemoryStat s;
  // All lines go into the same record in this order, so each later line also shows whether it
  // disturbs a value set earlier. Blanks and tabs around the last pgpgin are accepted, and its 7
  // replaces the 3.
  for (const char* line :
       {"pgfault 10", "pswpin 1", "pswpout 2", "pgpgin 3", "pgpgout 4", "pgmajfault 5",
        "pgmajfault 6", "pswpin x", "pswpout", "", "pgfree 99", "  pgpgin\t7  "}) {
    detail::parseVmstatLine(line, s);
  }
  EXPECT_EQ(s.PgFault, 40960u);  // the fixed factor applies to fault counts too
  EXPECT_EQ(s.Sin, 4096u);       // a later line that does not parse keeps the value
  EXPECT_EQ(s.Sout, 8192u);      // a line without a value is skipped
  EXPECT_EQ(s.PgIn, 7 * 4096u);  // a later duplicate wins
  EXPECT_EQ(s.PgOut, 4 * 4096u);
  EXPECT_EQ(s.PgMajFault, 6 * 4096u);
}

TEST(SwapMemory, ReadsTheKernelAndTheFixtureTree) {
  // The struct keyword is required, since the function of the same name hides the type.
  struct ::sysinfo info {};
  ASSERT_EQ(::sysinfo(&info), 0);
  {
    auto r = detail::readSwapMemory(orbisk::testing::ProcAt(FixturePath("basic") + "/proc"));
    ASSERT_FALSE(r.err) << r.err.message();
    // The swap size belongs to the machine that runs the test, so it is compared with a direct
    // system call even though the counters below come from the fixture.
    EXPECT_EQ(r.value.Total, std::uint64_t{info.totalswap} * info.mem_unit);
    EXPECT_EQ(r.value.PgIn, std::uint64_t{2838329} * 4096);
    EXPECT_EQ(r.value.PgOut, std::uint64_t{1874060} * 4096);
    EXPECT_EQ(r.value.Sin, std::uint64_t{12} * 4096);
    EXPECT_EQ(r.value.Sout, std::uint64_t{34} * 4096);
    EXPECT_EQ(r.value.PgFault, std::uint64_t{9183745} * 4096);
    EXPECT_EQ(r.value.PgMajFault, std::uint64_t{9731} * 4096);
  }
  {
    // A tree without a vmstat file is no error: the counters stay zero.
    TempTree empty;
    auto r = detail::readSwapMemory(orbisk::testing::ProcAt(empty.root()));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value.PgIn, 0u);
    EXPECT_EQ(r.value.PgFault, 0u);
  }
}

// Holds the spelling and order of the record field names fixed. Default-built records are enough,
// as no values are given to compare.
TEST(MemRecords, FieldsInOrder) {
  orbisk::testing::ExpectFieldsInOrder(
      VirtualMemoryStat{},
      {"total",       "available",    "used",           "usedPercent",   "free",
       "active",      "inactive",     "wired",          "laundry",       "buffers",
       "cached",      "writeback",    "dirty",          "writebacktmp",  "shared",
       "slab",        "sreclaimable", "sunreclaim",     "pagetables",    "swapcached",
       "commitlimit", "committedas",  "hightotal",      "highfree",      "lowtotal",
       "lowfree",     "swaptotal",    "swapfree",       "mapped",        "vmalloctotal",
       "vmallocused", "vmallocchunk", "hugepagestotal", "hugepagesfree", "hugepagesize"});
  orbisk::testing::ExpectFieldsInOrder(
      SwapMemoryStat{}, {"total", "used", "free", "usedPercent", "sin", "sout", "pgin", "pgout",
                         "pgfault", "pgmajfault"});
}

}  // namespace
}  // namespace orbisk::probes::mem
