#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/envelope.hpp"
#include "http/json.hpp"
#include "probes/disk/bounded_usage.hpp"
#include "stat/stat.hpp"
#include "status/status_json.hpp"
#include "support/capture_fd.hpp"
#include "support/gate.hpp"
#include "support/json_text.hpp"
#include "support/rooted_tree.hpp"
#include "support/stuck_mount.hpp"
#include "support/time_scale.hpp"

namespace orbisk::stat {
namespace {

// The whole status call on the calling thread, the wait a plain sleep: the window starts first,
// then the first samples, then CompleteStat once the window has passed.
Result<StatusDocument> GetStat() {
  const auto window_end = std::chrono::steady_clock::now() + kWindow;
  auto first = TakeFirstSamples();
  // A failed first sample returns at once, without sitting out the window.
  if (first.err) return {{}, first.err};
  std::this_thread::sleep_until(window_end);
  return CompleteStat(first.value);
}

// The document as a json::Value tree: the reference the directly written answer must match,
// since the value encoder's rules (sorted maps, records in field order) define the text.
namespace reference {

http::json::Value RatesToJson(const stat::Rates& r) {
  return http::json::Object{{"in", r.in}, {"out", r.out}};
}

http::json::Value TotalsToJson(const stat::Totals& t) {
  return http::json::Object{{"in", t.in}, {"out", t.out}};
}

http::json::Value CpuToJson(const stat::CpuSection& cpu) {
  http::json::Array single;
  single.reserve(cpu.single.size());
  for (double busy : cpu.single) single.emplace_back(busy);
  return http::json::Object{{"multi", cpu.multi}, {"single", std::move(single)}};
}

http::json::Value NetToJson(const stat::NetSection& net) {
  http::json::Object devices;
  for (const auto& [name, figures] : net.devices) {
    devices.emplace(name, http::json::Object{{"delta", RatesToJson(figures.delta)},
                                             {"total", TotalsToJson(figures.total)}});
  }
  return http::json::Object{{"devices", std::move(devices)},
                            {"delta", RatesToJson(net.delta)},
                            {"total", TotalsToJson(net.total)}};
}

http::json::Value DiskToJson(const stat::DiskUsage& disk) {
  return http::json::Object{{"total", disk.total}, {"used", disk.used}, {"free", disk.free}};
}

http::json::Value PartitionToJson(const stat::PartitionUsage& p) {
  return http::json::Object{{"device", p.device},  {"mount", p.mount}, {"fstype", p.fstype},
                            {"total", p.total},    {"used", p.used},   {"free", p.free},
                            {"percent", p.percent}};
}

http::json::Value StatusToJson(const stat::StatusDocument& doc) {
  http::json::Object out{
      {"walled", doc.walled},
      {"cpu", CpuToJson(doc.cpu)},
      {"net", NetToJson(doc.net)},
      {"mem", http::json::Object{{"virtual", orbisk::testing::FromRecord(doc.mem.virtual_memory)},
                                 {"swap", orbisk::testing::FromRecord(doc.mem.swap)}}},
      {"host", orbisk::testing::FromRecord(doc.host)},
      {"disk", DiskToJson(doc.disk)},
  };
  if (doc.disks) {
    http::json::Array disks;
    disks.reserve(doc.disks->size());
    for (const auto& p : *doc.disks) disks.push_back(PartitionToJson(p));
    out.emplace("disks", std::move(disks));
  }
  return out;
}

}  // namespace reference

// The members of the document on the wire, in order, with the nested maps' members sorted.
TEST(StatusDocument, ThisMachineGivesEveryMemberInOrder) {
  const auto start = std::chrono::steady_clock::now();
  auto doc = GetStat();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(doc.err) << doc.err.message();
  EXPECT_GE(took, kWindow);
  std::string text = orbisk::testing::EncodeJson(reference::StatusToJson(doc.value));
  std::size_t pos = 0;
  // Each search starts at the previous match, so finding them all proves the order as well as the
  // presence of the members.
  for (const char* member :
       {"{\"cpu\":{\"multi\":", "\"single\":[", "\"disk\":{\"free\":", "\"disks\":[",
        "\"host\":{\"hostname\":", "\"mem\":{\"swap\":{\"total\":", "\"virtual\":{\"total\":",
        "\"net\":{\"delta\":{\"in\":", "\"devices\":{",
        "\"total\":{\"in\":", "\"walled\":false}"}) {
    std::size_t at = text.find(member, pos);
    ASSERT_NE(at, std::string::npos) << member << " after " << pos << " in " << text;
    pos = at;
  }
}

TEST(StatusDocument, MountWhoseStatfsNeverReturnsCostsTheBoundOnly) {
  orbisk::testing::RootedTree tree;
  tree.Write("proc/stat",
             "cpu  300 0 150 3800 4 0 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\n"
             "btime 1700000000\n");
  tree.Write("proc/net/dev", "Inter-|\n face |\n  eth0: 1000 1 0 0 0 0 0 0 2000 2 0 0 0 0 0 0\n");
  tree.Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 200 kB\nMemAvailable: 500 kB\n");
  tree.Write("proc/vmstat", "pgfault 1\n");
  tree.Write("proc/uptime", "100.00 50.00\n");
  tree.Write("proc/1/mountinfo",
             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "23 22 0:40 / /mnt/hung rw - nfs4 nas:/export rw\n"
             "24 22 8:2 / /srv rw - xfs /dev/sda2 rw\n");
  tree.Write("etc/alpine-release", "3.19.1\n");
  tree.Mkdir("sys");

  auto gate = std::make_shared<orbisk::testing::Gate>();
  // A bound of 500 ms (2 s in the agent; the disk report's tests keep that one).
  constexpr auto kBound = std::chrono::milliseconds(500);
  probes::disk::BoundedUsage hanging(
      [gate](const char* path, struct ::statfs* out) {
        if (std::string(path) == "/mnt/hung") gate->Wait();  // a network mount whose server is gone
        out->f_bsize = 4096;
        out->f_blocks = 1000;
        out->f_bfree = 500;
        out->f_bavail = 400;
        out->f_files = 100;
        out->f_ffree = 50;
        return 0;
      },
      kBound);
  Result<StatusDocument> doc;
  std::chrono::steady_clock::duration took{};
  std::string out;
  {
    const Sources sources{tree.paths(), [&hanging](const std::vector<std::string>& paths) {
                            return hanging.UsageAll(paths);
                          }};
    auto first = TakeFirstSamples(sources.roots);
    ASSERT_FALSE(first.err) << first.err.message();
    tree.Replace("proc/stat",
                 "cpu  325 0 150 3875 4 0 0 0 0 0\ncpu0 125 0 100 875 0 0 0 0 0 0\n"
                 "btime 1700000000\n");
    orbisk::testing::CaptureFd capture(1);
    const auto start = std::chrono::steady_clock::now();
    doc = CompleteStat(first.value, sources);
    took = std::chrono::steady_clock::now() - start;
    out = capture.Text();
  }
  gate->Open();
  ASSERT_TRUE(
      orbisk::testing::WaitFor([&] { return orbisk::testing::Answers(hanging, "/mnt/hung"); }));

  ASSERT_FALSE(doc.err) << doc.err.message();
  EXPECT_GE(took, kBound - std::chrono::milliseconds(50));
  EXPECT_LT(took, kBound + orbisk::testing::Scaled(std::chrono::seconds(2)));
  EXPECT_EQ(out, "获取分区 /mnt/hung 使用情况失败: statfs /mnt/hung: timed out after 500ms\n");
  EXPECT_EQ(doc.value.cpu.multi, 0.25);
  EXPECT_EQ(doc.value.disk.total, 4096000u);
  ASSERT_TRUE(doc.value.disks.has_value());
  ASSERT_EQ(doc.value.disks->size(), 2u);
  EXPECT_EQ((*doc.value.disks)[0].mount, "/");
  EXPECT_EQ((*doc.value.disks)[1].mount, "/srv");
}

// The answer written straight from the document is the encoding of the value form, byte for byte.
TEST(StatusAnswer, SameBytesAsTheEncodedValue) {
  auto real = GetStat();
  ASSERT_FALSE(real.err) << real.err.message();

  StatusDocument odd;  // the members that need care: escapes, extremes, an empty list
  odd.cpu.multi = -0.0;
  odd.cpu.single = {1e-7, 0.25, 1e21, 123456.789};
  odd.net.devices["eth0"] = {{1.5, 2e300}, {std::numeric_limits<std::uint64_t>::max(), 0}};
  odd.net.devices["we<i>rd\"\\\x01\xff"] = {};
  odd.net.devices["Lo"] = {};
  odd.net.delta = {0.1, 3};
  odd.net.total = {7, 8};
  odd.mem.virtual_memory.Total = 42;
  odd.mem.virtual_memory.UsedPercent = 33.333333333333336;
  odd.mem.swap.UsedPercent = 100;
  odd.host.Hostname = "h\u2028&";
  odd.host.Platform = "debian";
  odd.host.BootTime = 1700000000;
  odd.disk = {1, 2, 3};
  odd.disks = std::vector<PartitionUsage>{{"/dev/sda1", "/", "ext4", 10, 5, 4, 55.5},
                                          {"tmpfs\t", "/a b", "", 0, 0, 0, 0}};

  StatusDocument no_disks = odd;
  no_disks.disks.reset();
  no_disks.net.devices.clear();
  no_disks.cpu.single.clear();

  for (const StatusDocument* doc : {&real.value, &odd, &no_disks}) {
    const std::string expected =
        orbisk::testing::EncodeJson(http::resp(true, reference::StatusToJson(*doc)));
    std::string direct;
    status::AppendStatusAnswer(direct, *doc);
    EXPECT_EQ(direct, expected);
  }

  // A busy fraction that is not a number fails the same way.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    StatusDocument doc = odd;
    doc.cpu.single.push_back(bad);
    std::string expected_error;
    try {
      orbisk::testing::EncodeJson(http::resp(true, reference::StatusToJson(doc)));
    } catch (const http::json::UnsupportedValueError& e) {
      expected_error = e.what();
    }
    ASSERT_FALSE(expected_error.empty());
    std::string direct;
    try {
      status::AppendStatusAnswer(direct, doc);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const http::json::UnsupportedValueError& e) {
      EXPECT_EQ(e.what(), expected_error);
    }
  }
}

}  // namespace
}  // namespace orbisk::stat
