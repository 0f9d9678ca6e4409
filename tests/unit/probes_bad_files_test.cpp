// Kernel and release files in bad shapes (empty, cut off in the middle of a line, binary, far
// larger than any real one): every probe answers with a clear error or its usual fallback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/cpu/detail.hpp"
#include "probes/disk/detail.hpp"
#include "probes/host/boot_time.hpp"
#include "probes/host/host.hpp"
#include "probes/host/lsb.hpp"
#include "probes/host/os_release.hpp"
#include "probes/host/platform.hpp"
#include "probes/host/uname.hpp"
#include "probes/host/virtualization.hpp"
#include "probes/mem/detail.hpp"
#include "probes/net/detail.hpp"
#include "support/rooted_tree.hpp"

namespace orbisk::probes {
namespace {

using orbisk::testing::RootedTree;

// The order matters: kFormNames and FileCase::want are indexed by these values, and the test loops
// from 0 up to kForms. kForms is the count, not a form, so a new form goes in before it, with a
// name and a wanted answer in every case.
enum Form { kEmpty, kCutMidLine, kBinary, kEnormous, kForms };
constexpr const char* kFormNames[kForms] = {"empty", "cut mid-line", "binary", "enormous"};

// Past the 64 MiB at which reads stop; the file is sparse, so it costs no disk space.
constexpr off_t kEnormousSize = off_t{100} << 20;

// 4 KiB of every byte value in a fixed scramble: NUL, high bytes, line feeds in odd places.
std::string BinaryBytes() {
  std::string bytes(4096, '\0');
  // Unsigned arithmetic wraps at 2^32, so this fixed start gives the same 4096 bytes on every run.
  // The wanted answers for the binary form hold for exactly these bytes; changing a number here
  // can change them.
  std::uint32_t x = 0x9e3779b9u;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly: with both
    // constants odd, the lowest one just alternates.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The good text cut in the middle of the line that holds its middle byte.
std::string CutMidLine(const std::string& good) {
  // Half the length may fall on a line's edge, where the cut would leave only whole lines; the
  // loop then moves on until the line has a byte on both sides. kFilesystems has 46 bytes: 23 is a
  // line feed and 24 comes right after it, so the cut is at 25 and the text ends in a lone "n". An
  // empty text stays empty.
  std::size_t cut = good.size() / 2;
  while (cut > 0 && cut < good.size() && (good[cut] == '\n' || good[cut - 1] == '\n')) ++cut;
  return good.substr(0, cut);
}

// The good text, then a hole up to 100 MiB, then one more line that no reader gets to.
void WriteEnormous(const std::string& path) {
  // Without O_CREAT the file must exist already, so WriteForm writes the good text first. A failed
  // ASSERT leaves only this function; the caller still goes on to the probe.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  // To a reader the hole is NUL bytes without a line feed, so the good text is followed by a
  // single line of almost 100 MiB that runs into the tail.
  ASSERT_EQ(::ftruncate(fd, kEnormousSize), 0);
  const std::string tail = "tail 1 2 3\n";
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kEnormousSize),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

void WriteForm(const RootedTree& tree, const std::string& relative, const std::string& good,
               Form form) {
  switch (form) {
    case kEmpty:
      tree.Write(relative, "");
      break;
    case kCutMidLine:
      tree.Write(relative, CutMidLine(good));
      break;
    case kBinary:
      tree.Write(relative, BinaryBytes());
      break;
    case kEnormous:
      WriteEnormous(tree.Write(relative, good));
      break;
    case kForms:
      break;
  }
}

// Printable bytes as they are, others as '?', cut after `limit`.
std::string Shown(const std::string& text, std::size_t limit = 60) {
  std::string out;
  // Bytes from 0x80 up fail one of the two checks whether char is signed (negative) or unsigned
  // (above 0x7e), so they come out as '?' either way.
  for (char c : text.substr(0, limit)) out += c >= 0x20 && c < 0x7f ? c : '?';
  if (text.size() > limit) out += "...";
  return out;
}

// The probe's answer with the tree's folder written as <root>. A wanted text ending in '*' only
// has to begin the answer.
void ExpectAnswer(std::string got, const std::string& root, const std::string& want) {
  // The folder is replaced before the cut to 120, or its length would decide how much of the
  // answer is left. Each search starts at the front again, so root must be neither empty nor a
  // part of the text "<root>", else the loop would not end.
  for (std::size_t at = got.find(root); at != std::string::npos; at = got.find(root)) {
    got.replace(at, root.size(), "<root>");
  }
  got = Shown(got, 120);
  if (!want.empty() && want.back() == '*') {
    // The '*' itself is not compared: the redhat-release answer for binary content checks the
    // first 12 characters. A shorter answer gives a shorter text and so fails.
    EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
  } else {
    EXPECT_EQ(got, want);
  }
}

// Callers have to spell out T: a lambda is no std::function, so T cannot be deduced from it, but
// once T is given the lambda converts. The value is looked at only when there is no error.
template <class T>
std::string ErrorOr(const Result<T>& r, const std::function<std::string(const T&)>& ok) {
  if (r.err) return "error: " + r.err.message();
  return ok(r.value);
}

std::uint64_t NowUnix() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

constexpr char kStat[] =
    "cpu  300 0 150 3800 4 0 0 0 0 0\n"
    "cpu0 100 0 100 800 0 0 0 0 0 0\n"
    "cpu1 200 0 50 3000 4 0 0 0 0 0\n"
    "intr 1 2 3\n"
    "btime 1700000000\n";
constexpr char kNetDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:    5000      10    0    0    0     0          0         0     5000      10    0    "
    "0    0     0       0          0\n"
    "  eth0: 1000000     100    0    0    0     0          0         0   200000      50    0    "
    "0    0     0       0          0\n";
constexpr char kMeminfo[] =
    "MemTotal:           1000 kB\n"
    "MemFree:             200 kB\n"
    "MemAvailable:        500 kB\n"
    "Buffers:             100 kB\n"
    "Cached:              300 kB\n";
constexpr char kMeminfoWithoutAvailable[] =
    "MemTotal:           1000 kB\n"
    "MemFree:             200 kB\n"
    "Buffers:             100 kB\n"
    "Cached:              300 kB\n"
    "Active(file):        100 kB\n"
    "Inactive(file):      100 kB\n"
    "SReclaimable:         40 kB\n";
constexpr char kZoneinfo[] =
    "Node 0, zone   Normal\n"
    "  pages free     1000\n"
    "        min      10\n"
    "        low      20\n"
    "        high     30\n";
constexpr char kVmstat[] = "pgpgin 1\npgpgout 2\npswpin 3\npswpout 4\npgfault 5\npgmajfault 6\n";
constexpr char kUptime[] = "1000.50 900.25\n";
constexpr char kMountinfo[] =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /run rw,nosuid - tmpfs tmpfs rw\n"
    "24 22 0:5 / /proc rw - proc proc rw\n";
constexpr char kMounts[] =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "tmpfs /run tmpfs rw,nosuid 0 0\n"
    "proc /proc proc rw 0 0\n";
constexpr char kFilesystems[] = "nodev\tsysfs\nnodev\ttmpfs\nnodev\tproc\n\text4\n\txfs\n";
constexpr char kOsRelease[] = "NAME=\"Alpine Linux\"\nID=alpine\nVERSION=\"3.19.1\"\n";
constexpr char kLsbRelease[] =
    "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"
    "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.4 LTS\"\n";
constexpr char kMachineId[] = "abcdef0123456789abcdef0123456789\n";
constexpr char kRedhatRelease[] = "Rocky Linux release 9.3 (Blue Onyx)\n";
// Entries end in NUL, so the table builds its string from pointer and size; from the pointer alone
// it would stop after PATH=/usr/bin. Taking 1 off sizeof drops the literal's own terminator and
// keeps the one written after HOME=/.
constexpr char kEnviron[] = "PATH=/usr/bin\0container=lxc\0HOME=/\0";
// The cut form is the first 14 of 28 bytes, "0::/docker/012". It still names docker, yet the
// wanted answer is empty: this unfinished line must not count.
constexpr char kCgroup[] = "0::/docker/0123456789abcdef\n";

// Release programs that do not exist here: no command runs.
host::detail::SystemPrograms NoPrograms(const RootedTree& tree) {
  host::detail::SystemPrograms programs;
  programs.lsb_release = tree.path("no-lsb_release");
  programs.raspi_config = tree.path("no-raspi-config");
  return programs;
}

std::string Platform(const RootedTree& tree) {
  // Only value is used, so a failure shows up just as the fields it leaves, and "//" means nothing
  // was found. NoPrograms keeps release tools installed on the test machine out of the answer.
  auto info = host::detail::platformInformation(tree.paths(), NoPrograms(tree)).value;
  return info.platform + "/" + info.family + "/" + Shown(info.version);
}

std::string Virtualization(const RootedTree& tree) {
  auto v = host::detail::detectVirtualization(tree.paths(), "/nonexistent/lxc-version");
  return v.system + "/" + v.role;
}

struct FileCase {
  const char* file;       // below the tree: proc/..., etc/...
  std::string good;       // the file's good content
  // Keeps its good content in every form, so a changed answer is due to the file under test alone.
  const char* companion;  // another file the probe needs, or nullptr
  std::string companion_content;
  std::function<std::string(const RootedTree&)> probe;
  std::string good_want;
  std::string want[kForms];
};

TEST(BadKernelFiles, EveryProbeAnswersWithAnErrorOrItsFallback) {
  const FileCase cases[] = {
      {"proc/stat",
       kStat,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // The text has 122 bytes, so the cut at 61 takes the last value off the cpu0 line. That
         // unfinished line must not count, which leaves 0 cpus.
         return ErrorOr<std::vector<cpu::TimesStat>>(
             cpu::detail::readTimes(tree.paths(), true),
             [](const auto& v) { return std::to_string(v.size()) + " cpus"; });
       },
       "2 cpus",
       // No processor line survives: an empty list, which the status document cannot use.
       {"0 cpus", "0 cpus", "0 cpus", "2 cpus"}},
      {"proc/stat",
       kStat,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // With an empty second argument the boot time comes from btime in proc/stat; the next
         // case passes docker and guest, and it comes from proc/uptime.
         return ErrorOr<std::uint64_t>(host::detail::bootTimeAt(tree.paths(), {}, NowUnix()),
                                       [](auto v) { return "btime " + std::to_string(v); });
       },
       "btime 1700000000",
       {"error: could not find btime", "error: could not find btime", "error: could not find btime",
        "btime 1700000000"}},
      {"proc/uptime",
       kUptime,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // A fixed time makes the difference exact: the fraction of 1000.50 is dropped, so 1000 is
         // wanted. The cut form is just "1000.50", and that single field is a format error.
         const std::uint64_t now = 2000000000;
         return ErrorOr<std::uint64_t>(
             host::detail::bootTimeAt(tree.paths(), {"docker", "guest"}, now),
             [now](auto v) { return "up " + std::to_string(now - v); });
       },
       "up 1000",
       {"error: wrong uptime format", "error: wrong uptime format", "error: wrong uptime format",
        "up 1000"}},
      {"proc/net/dev",
       kNetDev,
       nullptr,
       "",
       [](const RootedTree& tree) {
         return ErrorOr<std::vector<net::IOCountersStat>>(
             net::detail::readIOCounters(tree.paths(), true), [](const auto& v) {
               std::string names;
               for (const auto& s : v) names += Shown(s.Name) + " ";
               return std::to_string(v.size()) + " interfaces: " + names;
             });
       },
       "2 interfaces: lo eth0 ",
       {"0 interfaces: ", "0 interfaces: ", "0 interfaces: ", "2 interfaces: lo eth0 "}},
      {"proc/meminfo",
       kMeminfo,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // The file's kB become bytes: 1000 * 1024 = 1024000. The cut form ends after
         // "MemAvailable:" without a number, which leaves the estimate only MemFree to go on: 200
         // * 1024 = 204800.
         return ErrorOr<mem::VirtualMemoryStat>(
             mem::detail::readVirtualMemory(tree.paths()), [](const auto& m) {
               return "total " + std::to_string(m.Total) + " available " +
                      std::to_string(m.Available);
             });
       },
       "total 1024000 available 512000",
       // Lines that are no known key are ignored; without MemAvailable the estimate stands in.
       {"total 0 available 0", "total 1024000 available 204800", "total 0 available 0",
        "total 1024000 available 512000"}},
      {"proc/zoneinfo",
       kZoneinfo,
       "proc/meminfo",
       kMeminfoWithoutAvailable,
       [](const RootedTree& tree) {
         // The low watermark is 20 pages, 80 kB at 4 KiB a page. The wanted figure fits 200 free
         // less 80, plus 200 of file pages less 80, plus 40 reclaimable less half: 120 + 120 + 20
         // = 260 kB, or 266240 bytes. With a watermark of 0 nothing is taken off: 200 + 200 + 40 =
         // 440 kB, or 450560 bytes.
         return ErrorOr<mem::VirtualMemoryStat>(
             mem::detail::readVirtualMemory(tree.paths()),
             [](const auto& m) { return "available " + std::to_string(m.Available); });
       },
       "available 266240",
       // No low watermark found: the estimate is made with a watermark of 0.
       {"available 450560", "available 450560", "available 450560", "available 266240"}},
      {"proc/vmstat",
       kVmstat,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // The file counts pages, the answer bytes: 3 * 4096 = 12288 and 5 * 4096 = 20480. The cut
         // falls in the pswpout line, so pswpin is still read while pgfault stays 0.
         return ErrorOr<mem::SwapMemoryStat>(
             mem::detail::readSwapMemory(tree.paths()), [](const auto& s) {
               return "sin " + std::to_string(s.Sin) + " pgfault " + std::to_string(s.PgFault);
             });
       },
       "sin 12288 pgfault 20480",
       {"sin 0 pgfault 0", "sin 12288 pgfault 0", "sin 0 pgfault 0", "sin 12288 pgfault 20480"}},
      {"proc/1/mountinfo",
       kMountinfo,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // The first 63 of 126 bytes hold one whole line and the start of the /run line. That
         // remainder is skipped without an error, unlike the binary content.
         return ErrorOr<std::vector<disk::PartitionStat>>(
             disk::detail::readPartitions(tree.paths(), true),
             [](const auto& v) { return std::to_string(v.size()) + " mounts"; });
       },
       "3 mounts",
       {"0 mounts", "1 mounts",
        "error: found invalid mountinfo line in file <root>/proc/1/mountinfo: *", "3 mounts"}},
      {"proc/1/mounts",
       kMounts,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // This tree has mounts but no mountinfo, so the same call has to fall back to the other
         // table.
         return ErrorOr<std::vector<disk::PartitionStat>>(
             disk::detail::readPartitions(tree.paths(), true),
             [](const auto& v) { return std::to_string(v.size()) + " mounts"; });
       },
       "3 mounts",
       // Binary lines with four or more fields, split at blanks only, come out as (meaningless)
       // entries.
       {"0 mounts", "1 mounts", "1 mounts", "3 mounts"}},
      {"proc/filesystems",
       kFilesystems,
       "proc/1/mountinfo",
       kMountinfo,
       [](const RootedTree& tree) {
         // With false, only mounts on a device count: ext4 is listed without nodev, tmpfs and proc
         // with it, so "/" alone remains. The cut form ends before the ext4 line, which leaves no
         // type to accept.
         return ErrorOr<std::vector<disk::PartitionStat>>(
             disk::detail::readPartitions(tree.paths(), false), [](const auto& v) {
               std::string list;
               for (const auto& p : v) list += p.Mountpoint + " ";
               return std::to_string(v.size()) + " device-backed: " + list;
             });
       },
       "1 device-backed: / ",
       {"0 device-backed: ", "0 device-backed: ", "0 device-backed: ", "1 device-backed: / "}},
      {"etc/os-release",
       kOsRelease,
       nullptr,
       "",
       Platform,
       "alpine/alpine/3.19.1",
       {"//", "//", "//", "alpine/alpine/3.19.1"}},
      {"etc/lsb-release",
       kLsbRelease,
       "etc/debian_version",
       "bookworm/sid\n",
       Platform,
       "ubuntu/debian/22.04",
       // Nothing usable in lsb-release: Debian from debian_version.
       {"debian/debian/bookworm/sid", "ubuntu/debian/22.04", "debian/debian/bookworm/sid",
        "ubuntu/debian/22.04"}},
      {"etc/redhat-release",
       kRedhatRelease,
       nullptr,
       "",
       Platform,
       "rocky/rhel/9.3",
       // Binary content: its first word, lower-cased, is the platform.
       {"//", "//", "b??`???g???.*", "rocky/rhel/9.3"}},
      {"etc/machine-id",
       kMachineId,
       nullptr,
       "",
       [](const RootedTree& tree) {
         // The 32 digits come back grouped 8-4-4-4-12. The cut form has only 16 of them and gives
         // an empty ID without an error, which ErrorOr would have shown.
         return ErrorOr<std::string>(host::detail::readHostID(tree.paths()),
                                     [](const auto& id) { return Shown(id); });
       },
       "abcdef01-2345-6789-abcd-ef0123456789",
       {"", "", "", "abcdef01-2345-6789-abcd-ef0123456789"}},
      {"proc/1/environ",
       std::string(kEnviron, sizeof kEnviron - 1),
       nullptr,
       "",
       [](const RootedTree& tree) { return Virtualization(tree); },
       "lxc/guest",
       // Read whole: past the read limit the file is an error, and the marker is skipped.
       {"/", "/", "/", "/"}},
      {"proc/self/cgroup",
       kCgroup,
       nullptr,
       "",
       [](const RootedTree& tree) { return Virtualization(tree); },
       "docker/guest",
       {"/", "/", "/", "docker/guest"}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.file);
    {
      // A control run on good content: it shows that the tree and the probe work, so that a
      // different answer further down comes from the file's shape.
      RootedTree tree;
      tree.Mkdir("sys");
      if (c.companion != nullptr) tree.Write(c.companion, c.companion_content);
      tree.Write(c.file, c.good);
      SCOPED_TRACE("good content");
      ExpectAnswer(c.probe(tree), tree.root(), c.good_want);
    }
    for (int form = 0; form < kForms; ++form) {
      SCOPED_TRACE(kFormNames[form]);
      // A new tree per form, so that no file from the previous form can feed the next answer.
      RootedTree tree;
      tree.Mkdir("sys");
      if (c.companion != nullptr) tree.Write(c.companion, c.companion_content);
      WriteForm(tree, c.file, c.good, static_cast<Form>(form));
      ExpectAnswer(c.probe(tree), tree.root(), c.want[form]);
    }
  }
}

}  // namespace
}  // namespace orbisk::probes
