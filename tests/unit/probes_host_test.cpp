/*
 * Checks the host facts: boot time, process count, host ID, host name and the Info record that
 * gathers them. Most tests write proc, sys and etc files into a temporary tree and hand its paths
 * to the code; those that ask the kernel compare with uname and sysinfo of the running machine.
 * The first virtualization answer is kept for the life of the process and decides where the boot
 * time is read. The Info tests therefore ask for that answer and adapt their expectations, and one
 * runs in a child process to start without it.
 */
#include "probes/host/host.hpp"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "probes/host/boot_time.hpp"
#include "probes/host/num_procs.hpp"
#include "probes/host/uname.hpp"
#include "probes/host/virtualization.hpp"
#include "support/rooted_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/socket_file.hpp"

namespace orbisk::probes::host {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::MakeSocketFile;
using orbisk::testing::RootedTree;
using orbisk::testing::TempTree;

// Whole seconds, with the fraction cut off. The clock moves on between this call and the code
// under test, so the callers compare with a tolerance.
std::uint64_t NowUnix() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Tells which boot time source Info uses in this process: proc/uptime for these guests, the btime
// line of proc/stat otherwise. It must follow the same rule as bootTimeAt, or the Info tests
// expect the wrong file.
bool IsContainerGuest(const VirtualizationInfo& v) {
  return v.role == "guest" && (v.system == "lxc" || v.system == "docker");
}

// The roots of this machine, as the environment names them when it sets none.
const common::HostPaths kMachineRoots("/proc", "/sys", "/etc", "/dev");

// The newline after the btime value matters, since a btime line without one counts as absent.
constexpr char kStat[] = "cpu  1 2 3 4 5 6 7 8 9 10\nintr 0\nbtime 1700000000\nprocesses 9\n";

// Both files are present and give different times, so the value alone shows which was read. Only
// the role "guest" together with lxc or docker selects uptime; a kvm guest, or docker without a
// role, stays with btime.
TEST(BootTime, SourceFollowsVirtualization) {
  RootedTree tree;
  tree.Write("proc/stat", kStat);
  // 99.9 is cut to 99, so at time 500 the boot time is 500 - 99 = 401. Subtracting first would
  // give 400.1 and end up as 400.
  tree.Write("proc/uptime", "99.9 12.5\n");
  struct Case {
    VirtualizationInfo virt;
    std::uint64_t want;
  };
  const Case cases[] =
      {
          {{"", ""}, 1700000000},        {{"kvm", "guest"}, 1700000000},
          {{"lxc", "host"}, 1700000000}, {{"docker", ""}, 1700000000},
          {{"lxc", "guest"}, 401},  // uptime read at 500: the fraction goes before subtracting
          {{"docker", "guest"}, 401},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.virt.system + "/" + c.virt.role);
    auto got = detail::bootTimeAt(tree.paths(), c.virt, 500);
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, c.want);
  }
}

TEST(BootTime, UptimeSource) {
  struct Case {
    const char* name;
    const char* uptime;  // nullptr: no file
    std::uint64_t want;
    const char* err;  // empty: success; "open": the open error of the file
  };
  // Two kinds of bad number are told apart. Text that is no plain decimal, including nan and inf,
  // is a syntax error that quotes the field. A number that parses but lies outside the unsigned
  // 64-bit range, such as -5 or 1e20, is a format error.
  const Case cases[] = {
      {"further fields accepted", "10.99 1 2 3\n", 990, ""},
      {"two lines", "10 20\n30 40\n", 0, "wrong uptime format"},
      {"no line", "", 0, "wrong uptime format"},
      {"unterminated line", "10 20", 0, "wrong uptime format"},
      {"line without fields", " \t\n", 0, "wrong uptime format"},
      {"not a number", "abc 1\n", 0, "parsing \"abc\": invalid syntax"},
      {"negative", "-5 1\n", 0, "wrong uptime format"},
      {"not a decimal number", "nan 1\n", 0, "parsing \"nan\": invalid syntax"},
      {"infinite", "inf 1\n", 0, "parsing \"inf\": invalid syntax"},
      {"beyond 64 bits", "1e20 1\n", 0, "wrong uptime format"},
      {"missing", nullptr, 0, "open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootedTree tree;
    // The directory exists in each case, so in the missing case the file alone is absent.
    tree.Mkdir("proc");
    if (c.uptime) tree.Write("proc/uptime", c.uptime);
    auto got = detail::bootTimeAt(tree.paths(), {"docker", "guest"}, 1000);
    // A marker instead of the message itself, because the real text holds the path of a tree that
    // is created only inside the loop.
    if (std::string(c.err) == "open") {
      EXPECT_EQ(got.err.message(),
                "open " + tree.path("proc/uptime") + ": no such file or directory");
    } else if (*c.err != '\0') {
      EXPECT_EQ(got.err.message(), c.err);
    } else {
      ASSERT_FALSE(got.err) << got.err.message();
      EXPECT_EQ(got.value, c.want);
    }
  }
}

// The first complete btime line settles the result: a later one is neither preferred nor used to
// make up for a broken one. An unterminated line is reported as not found, not as malformed.
TEST(BootTime, StatSource) {
  struct Case {
    const char* name;
    const char* stat;
    std::uint64_t want;
    const char* err;
  };
  const Case cases[] = {
      {"first btime counts", "cpu 1\nbtime 42\nbtime 43\n", 42, ""},
      {"no btime", "cpu 1\nprocesses 3\n", 0, "could not find btime"},
      {"unterminated btime line", "cpu 1\nbtime 42", 0, "could not find btime"},
      {"third field", "btime 42 7\n", 0, "wrong btime format"},
      {"no value", "btime\n", 0, "wrong btime format"},
      {"not a number", "btime 4x2\n", 0, "parsing \"4x2\": invalid syntax"},
      {"first btime decides even when broken", "btime 1 2\nbtime 3\n", 0, "wrong btime format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootedTree tree;
    tree.Write("proc/stat", c.stat);
    // An empty virtualization answer is no container guest, so proc/stat is the source.
    auto got = detail::bootTimeAt(tree.paths(), {}, 1000);
    if (*c.err != '\0') {
      EXPECT_EQ(got.err.message(), c.err);
    } else {
      ASSERT_FALSE(got.err) << got.err.message();
      EXPECT_EQ(got.value, c.want);
    }
  }
  RootedTree missing;
  EXPECT_EQ(detail::bootTimeAt(missing.paths(), {}, 1000).err.message(),
            "open " + missing.path("proc/stat") + ": no such file or directory");
}

TEST(NumProcs, CountsNumericEntries) {
  RootedTree tree;
  // The first four names count: leading zeros are fine, and 18446744073709551615 is 2^64 - 1, the
  // largest value that still fits.
  for (const char* dir : {"1", "42", "007", "18446744073709551615", "self", "sys", "net"}) {
    tree.Mkdir(std::string("proc/") + dir);
  }
  // Not process entries: a sign, a blank, a value of 2^64, a letter.
  for (const char* dir : {"+5", "5 ", "-1", "18446744073709551616", "1a"}) {
    tree.Mkdir(std::string("proc/") + dir);
  }
  tree.Write("proc/7", "");  // a name is a name, whatever the entry is
  tree.Write("proc/stat", kStat);
  auto got = NumProcs(tree.paths());
  ASSERT_FALSE(got.err) << got.err.message();
  // Four numeric directories and the plain file 7; stat is no number.
  EXPECT_EQ(got.value, 5u);
}

TEST(NumProcs, Errors) {
  RootedTree tree;
  auto missing = NumProcs(tree.paths());
  EXPECT_EQ(missing.err.message(), "open " + tree.path("proc") + ": no such file or directory");
  EXPECT_EQ(missing.value, 0u);

  // With a file in place of the directory the error is still reported as a failed open, and not as
  // a process count of zero.
  tree.Write("proc", "a file");
  auto file = NumProcs(tree.paths());
  EXPECT_EQ(file.err.message(), "open " + tree.path("proc") + ": not a directory");
}

TEST(NumProcs, ThisMachine) {
  auto got = NumProcs(kMachineRoots);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_GE(got.value, 1u);  // this process at least
}

// The sources are tried in the order product_uuid, machine-id, boot_id, and one that cannot be
// used passes silently to the next. If none is left, the ID is empty and there is still no error.
TEST(HostID, SourcesInOrder) {
  struct Case {
    const char* name;
    const char* product_uuid;  // nullptr: absent; "<socket>": exists, cannot be read
    const char* machine_id;
    const char* boot_id;
    const char* want;
  };
  // Recognised by its address and not its text, so a case must use this variable; a literal with
  // the same characters might be a different pointer.
  const char* kSock = "<socket>";
  // product_uuid and boot_id are lower-cased. A machine-id keeps its letters and gains dashes
  // after 8, 12, 16 and 20 characters. It counts only as a line of exactly 32 bytes ended by a
  // newline: one blank more, or no newline, moves on to boot_id.
  const Case cases[] = {
      {"product_uuid lower-cased", "EC2A1B3C-4D5E-6F70-8192-A3B4C5D6E7F8\n",
       "abcdef0123456789abcdef0123456789\n", nullptr, "ec2a1b3c-4d5e-6f70-8192-a3b4c5d6e7f8"},
      {"unreadable product_uuid", kSock, "abcdef0123456789abcdef0123456789\n", nullptr,
       "abcdef01-2345-6789-abcd-ef0123456789"},
      {"empty product_uuid", "\n", "abcdef0123456789abcdef0123456789\n", nullptr,
       "abcdef01-2345-6789-abcd-ef0123456789"},
      {"machine-id letters kept", nullptr, "ABCDEF0123456789abcdef012345678Z\n", nullptr,
       "ABCDEF01-2345-6789-abcd-ef012345678Z"},
      {"machine-id of 33 bytes", nullptr, "abcdef0123456789abcdef0123456789 \n",
       "5B1A8F0E-2C3D-4E5F-8A9B-0C1D2E3F4A5B\n", "5b1a8f0e-2c3d-4e5f-8a9b-0c1d2e3f4a5b"},
      {"machine-id unterminated", nullptr, "abcdef0123456789abcdef0123456789", "b\n", "b"},
      {"blanks kept", nullptr, nullptr, " x \n", " x "},
      {"nothing readable", kSock, kSock, kSock, ""},
      {"nothing at all", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootedTree tree;
    auto put = [&](const char* content, const std::string& path) {
      if (content == nullptr) return;
      if (content == kSock) {
        // Opening a socket file fails for root as well, whereas removing read permission would not
        // stop a test run as root.
        MakeSocketFile(tree.path(path));
      } else {
        tree.Write(path, content);
      }
    };
    put(c.product_uuid, "sys/class/dmi/id/product_uuid");
    put(c.machine_id, "etc/machine-id");
    put(c.boot_id, "proc/sys/kernel/random/boot_id");
    auto got = HostID(tree.paths());
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value, c.want);
  }
}

TEST(Hostname, UnameNameOrProcFallback) {
  TempTree tree;
  const std::string fallback = tree.Write("hostname", "a-very-long-host-name.example\n");
  const std::string name63(63, 'h');
  // A name of 64 bytes fills the Linux uname field completely and may have been cut short, so the
  // fallback file is read instead; 63 bytes are still taken as they are.
  const std::string name64(64, 'h');
  struct Case {
    const char* name;
    bool uname_ok;
    std::string node;
    std::string want;
  };
  // In the last case the node name looks usable, but it must be ignored because uname failed.
  const Case cases[] = {
      {"short name", true, "web-1", "web-1"},
      {"63 bytes", true, name63, name63},
      {"64 bytes", true, name64, "a-very-long-host-name.example"},
      {"empty", true, "", "a-very-long-host-name.example"},
      {"uname failed", false, "web-1", "a-very-long-host-name.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = detail::hostnameFrom(c.uname_ok, c.node, fallback);
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, c.want);
  }
}

TEST(Hostname, FallbackReadEdges) {
  TempTree tree;
  // Only one newline is taken off the end, so the second stays in the name.
  EXPECT_EQ(detail::hostnameFrom(true, "", tree.Write("two", "name\n\n")).value, "name\n");
  EXPECT_EQ(detail::hostnameFrom(true, "", tree.Write("bare", "name")).value, "name");
  // The file is read up to 512 bytes; the remaining 88 of 600 are dropped without an error.
  EXPECT_EQ(detail::hostnameFrom(true, "", tree.Write("big", std::string(600, 'n'))).value,
            std::string(512, 'n'));
  auto missing = detail::hostnameFrom(true, "", tree.path("none"));
  EXPECT_EQ(missing.err.message(), "open " + tree.path("none") + ": no such file or directory");
  // A directory can be opened but not read, so this message starts with "read" where the missing
  // file gave "open".
  auto dir = detail::hostnameFrom(true, "", tree.Mkdir("dir"));
  EXPECT_EQ(dir.err.message(), "read " + tree.path("dir") + ": is a directory");
}

TEST(Host, KernelCallsOfThisMachine) {
  struct ::utsname uts;
  ASSERT_EQ(::uname(&uts), 0);
  EXPECT_EQ(detail::hostname().value, uts.nodename);  // short names on test machines
  EXPECT_EQ(KernelVersion().value, uts.release);
  EXPECT_EQ(KernelArch().value, uts.machine);

  struct ::sysinfo si;
  // Taken before Uptime() is called, so the value under test cannot be smaller. The upper bound
  // leaves five seconds for a slow run.
  ASSERT_EQ(::sysinfo(&si), 0);
  auto uptime = Uptime();
  ASSERT_FALSE(uptime.err);
  EXPECT_GE(uptime.value, static_cast<std::uint64_t>(si.uptime));
  EXPECT_LE(uptime.value, static_cast<std::uint64_t>(si.uptime) + 5);
}

TEST(Info, FixtureHost) {
  const std::string root = FixturePath("rhel9-host");
  // Platform, process count and host ID come from the fixture, while host name, kernel version and
  // architecture are those of the running machine.
  auto got = Info(common::HostPaths(root + "/proc", root + "/sys", root + "/etc", "/dev"));
  ASSERT_FALSE(got.err) << got.err.message();
  const InfoStat& info = got.value;

  struct ::utsname uts;
  ASSERT_EQ(::uname(&uts), 0);
  EXPECT_EQ(info.Hostname, uts.nodename);
  EXPECT_EQ(info.OS, "linux");
  EXPECT_EQ(info.Platform, "redhat");
  EXPECT_EQ(info.PlatformFamily, "rhel");
  EXPECT_EQ(info.PlatformVersion, "9.3");
  EXPECT_EQ(info.KernelVersion, uts.release);
  EXPECT_EQ(info.KernelArch, uts.machine);
  EXPECT_EQ(info.Procs, 3u);  // 1, 42, 4242
  EXPECT_EQ(info.HostID, "ec2a1b3c-4d5e-6f70-8192-a3b4c5d6e7f8");
  EXPECT_GT(info.Uptime, 0u);

  // The virtualization answer is the process's first one, whichever test asked first.
  VirtualizationInfo virt = Virtualization().value;
  EXPECT_EQ(info.VirtualizationSystem, virt.system);
  EXPECT_EQ(info.VirtualizationRole, virt.role);
  if (IsContainerGuest(virt)) {
    // In a container guest the boot time is the current time less the fixture's uptime of 12345
    // seconds. Two clock readings are involved, hence the margin of 5.
    EXPECT_NEAR(static_cast<double>(info.BootTime), static_cast<double>(NowUnix() - 12345), 5);
  } else {
    // The fixed btime of the fixture's proc/stat, so it can be compared exactly.
    EXPECT_EQ(info.BootTime, 1712345678u);
  }
}

TEST(Info, FirstFailingStepDecides) {
  VirtualizationInfo virt = Virtualization().value;
  const bool guest = IsContainerGuest(virt);
  {
    SCOPED_TRACE("proc root missing: the boot time fails before the process count");
    RootedTree tree;
    tree.Write("etc/redhat-release", "Red Hat release 9\n");
    auto got = Info(tree.paths());
    // The first file to be missed depends on where the test itself runs, so the expected path does
    // too.
    std::string source = tree.path(guest ? "proc/uptime" : "proc/stat");
    EXPECT_EQ(got.err.message(), "open " + source + ": no such file or directory");
    EXPECT_EQ(got.value.Hostname, "");  // the record is dropped
  }
  {
    SCOPED_TRACE("broken boot time sources");
    RootedTree tree;
    tree.Write("etc/redhat-release", "Red Hat release 9\n");
    tree.Write("proc/stat", "cpu 1 2 3\n");
    // Both sources are broken, each in its own way, so the test fails as planned on either kind of
    // machine and the message shows which was read.
    tree.Write("proc/uptime", "1 2\n3 4\n");
    auto got = Info(tree.paths());
    EXPECT_EQ(got.err.message(), guest ? "wrong uptime format" : "could not find btime");
  }
}

TEST(Info, SucceedsWithoutAnyIdSource) {
  RootedTree tree;
  tree.Write("etc/redhat-release", "Red Hat release 9\n");
  // Both boot time sources are written, because the one Info reads depends on the machine running
  // the test.
  tree.Write("proc/stat", kStat);
  tree.Write("proc/uptime", "10 20\n");
  auto got = Info(tree.paths());
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value.HostID, "");
  // An existing proc directory without numeric entries gives a count of zero, not an error.
  EXPECT_EQ(got.value.Procs, 0u);
}

TEST(Info, ThisMachine) {
  auto got = Info(kMachineRoots);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_FALSE(got.value.Hostname.empty());
  EXPECT_FALSE(got.value.KernelVersion.empty());
  EXPECT_GT(got.value.BootTime, 0u);
  EXPECT_GE(got.value.Procs, 1u);
}

// Runs in a fresh process, where no virtualization answer is kept yet: the first Info call
// detects the docker fixture, and that answer stays when the roots change afterwards.
void CheckFreshProcessInDockerGuest() {
  // This runs in a child process that reports through its exit code, so failures are counted and
  // printed here instead of being left to the gtest macros.
  int failures = 0;
  // Goes on after a failure, so that one run prints each check that failed.
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what.c_str());
      ++failures;
    }
  };
  const std::string docker = FixturePath("docker-guest");
  auto first = Info(common::HostPaths(docker + "/proc", docker + "/sys", docker + "/etc", "/dev"));
  check(!first.err, "first Info: " + first.err.message());
  check(first.value.VirtualizationSystem == "docker", "system " + first.value.VirtualizationSystem);
  check(first.value.VirtualizationRole == "guest", "role " + first.value.VirtualizationRole);
  check(first.value.Platform == "alpine" && first.value.PlatformFamily == "alpine" &&
            first.value.PlatformVersion == "3.19.1",
        "platform " + first.value.Platform);
  // Inside a container guest the boot time comes from uptime (3600.42), not btime.
  std::uint64_t want = NowUnix() - 3600;
  // The margin is added on both sides instead of subtracted, because these are unsigned values and
  // a small one would wrap below zero.
  check(first.value.BootTime + 5 >= want && first.value.BootTime <= want + 5,
        "boot time " + std::to_string(first.value.BootTime));

  const std::string rhel = FixturePath("rhel9-host");
  // proc and etc now belong to another host. The virtualization answer must stay docker guest,
  // while the boot time is read anew from the new proc/uptime: the current time less 12345
  // seconds.
  auto second = Info(common::HostPaths(rhel + "/proc", docker + "/sys", rhel + "/etc", "/dev"));
  check(!second.err, "second Info: " + second.err.message());
  check(second.value.VirtualizationSystem == "docker" && second.value.VirtualizationRole == "guest",
        "kept answer " + second.value.VirtualizationSystem + "/" + second.value.VirtualizationRole);
  want = NowUnix() - 12345;
  check(second.value.BootTime + 5 >= want && second.value.BootTime <= want + 5,
        "second boot time " + std::to_string(second.value.BootTime));
  // Ends the child here with the verdict as its exit code, 0 for success; the death test below
  // accepts no other.
  std::exit(failures == 0 ? 0 : 1);
}

// gtest runs suites whose name ends in DeathTest ahead of the others, so the name is more than a
// label.
TEST(InfoDeathTest, FirstVirtualizationAnswerInAFreshProcess) {
  // "threadsafe" re-runs this binary for the child, so its cache starts empty.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckFreshProcessInDockerGuest(), ::testing::ExitedWithCode(0), "");
}

TEST(InfoStat, FieldsInOrderWithJsonNames) {
  InfoStat r;
  r.Hostname = "h";
  r.Uptime = 1;
  r.BootTime = 2;
  r.Procs = 3;
  r.OS = "linux";
  r.HostID = "id";
  std::vector<std::string> names;
  std::vector<std::string> values;
  // The generic lambda is compiled once for each field type, so numbers and strings take separate
  // branches at compile time.
  ForEachField(r, [&](const char* name, const auto& value) {
    names.push_back(name);
    using T = std::decay_t<decltype(value)>;
    // A field of any other type stops the build here, so it cannot be added without deciding how
    // it is turned into text.
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t>);
    if constexpr (std::is_same_v<T, std::string>) {
      values.push_back(value);
    } else {
      values.push_back(std::to_string(value));
    }
  });
  // These names and their order are the output format, so renaming or moving a field has to show
  // up here. Note hostid, all in lower case, next to names such as bootTime.
  const std::vector<std::string> want_names = {"hostname",
                                               "uptime",
                                               "bootTime",
                                               "procs",
                                               "os",
                                               "platform",
                                               "platformFamily",
                                               "platformVersion",
                                               "kernelVersion",
                                               "kernelArch",
                                               "virtualizationSystem",
                                               "virtualizationRole",
                                               "hostid"};
  EXPECT_EQ(names, want_names);
  // Thirteen values for thirteen names: fields left unset are still visited and give empty
  // strings, they are not skipped.
  const std::vector<std::string> want_values = {"h", "1", "2", "3", "linux", "",  "",
                                                "",  "",  "",  "",  "",      "id"};
  EXPECT_EQ(values, want_values);
}

}  // namespace
}  // namespace orbisk::probes::host
