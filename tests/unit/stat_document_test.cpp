#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <chrono>
#include <memory>
#include <string>

#include "front/status_json.hpp"
#include "probes/disk/bounded_usage.hpp"
#include "stat/stat.hpp"
#include "support/capture_fd.hpp"
#include "support/gate.hpp"
#include "support/rooted_tree.hpp"

namespace orbisk::stat {
namespace {

// The members of the document on the wire, in order, with the nested maps' members sorted.
TEST(StatusDocument, ThisMachineGivesEveryMemberInOrder) {
  const auto start = std::chrono::steady_clock::now();
  auto doc = GetStat();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(doc.err) << doc.err.message();
  EXPECT_GE(took, kWindow);
  std::string text = front::json::Encode(front::StatusToJson(doc.value));
  std::size_t pos = 0;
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

// Puts another statfs behind the disk report's bounded usage for the life of the object.
class ReplacedStatfs {
 public:
  explicit ReplacedStatfs(const probes::disk::BoundedUsage& replacement)
      : saved_(probes::disk::DefaultBoundedUsage()) {
    probes::disk::DefaultBoundedUsage() = replacement;
  }
  ~ReplacedStatfs() { probes::disk::DefaultBoundedUsage() = saved_; }
  ReplacedStatfs(const ReplacedStatfs&) = delete;
  ReplacedStatfs& operator=(const ReplacedStatfs&) = delete;

 private:
  probes::disk::BoundedUsage saved_;
};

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
  const probes::disk::BoundedUsage hanging([gate](const char* path, struct ::statfs* out) {
    if (std::string(path) == "/mnt/hung") gate->Wait();  // a network mount whose server is gone
    out->f_bsize = 4096;
    out->f_blocks = 1000;
    out->f_bfree = 500;
    out->f_bavail = 400;
    out->f_files = 100;
    out->f_ffree = 50;
    return 0;
  });
  Result<StatusDocument> doc;
  std::chrono::steady_clock::duration took{};
  std::string out;
  {
    ReplacedStatfs replaced(hanging);
    auto first = TakeFirstSamples();
    ASSERT_FALSE(first.err) << first.err.message();
    tree.Replace("proc/stat",
                 "cpu  325 0 150 3875 4 0 0 0 0 0\ncpu0 125 0 100 875 0 0 0 0 0 0\n"
                 "btime 1700000000\n");
    orbisk::testing::CaptureFd capture(1);
    const auto start = std::chrono::steady_clock::now();
    doc = CompleteStat(first.value);
    took = std::chrono::steady_clock::now() - start;
    out = capture.Text();
  }
  gate->Open();
  ASSERT_TRUE(orbisk::testing::WaitFor([&] { return hanging.Pending() == 0; }));

  ASSERT_FALSE(doc.err) << doc.err.message();
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  EXPECT_EQ(out, "获取分区 /mnt/hung 使用情况失败: statfs /mnt/hung: timed out after 2s\n");
  EXPECT_EQ(doc.value.cpu.multi, 0.25);
  EXPECT_EQ(doc.value.disk.total, 4096000u);
  ASSERT_TRUE(doc.value.disks.has_value());
  ASSERT_EQ(doc.value.disks->size(), 2u);
  EXPECT_EQ((*doc.value.disks)[0].mount, "/");
  EXPECT_EQ((*doc.value.disks)[1].mount, "/srv");
}

}  // namespace
}  // namespace orbisk::stat
