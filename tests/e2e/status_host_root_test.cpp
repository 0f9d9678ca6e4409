// host_root, as a container runs the agent: the host's / mounted at a folder of its own, and the
// host's /proc at another (HOST_PROC). The mount table names the host's paths; their usage is
// asked below the folder, and reported under the host's paths.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "e2e/support/json_reader.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using orbisk::testing::TempTree;

constexpr char kKey[] = "host-root-key";
constexpr char kData[] = "/orbisk-host-root-data";  // no machine running the tests has it

// The real /proc, except for 1/mountinfo: the host's mount table, in which "/escape" is a link
// that points out of the host's root (to /proc, which the fixture root does not have).
void WriteHost(const TempTree& tree) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name != "1") tree.Symlink(entry.path().string(), "proc/" + name);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/1", ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "mountinfo") tree.Symlink(entry.path().string(), "proc/1/" + name);
  }
  tree.Write("proc/1/mountinfo",
             "21 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
             "22 21 254:17 / " +
                 std::string(kData) +
                 " rw,relatime shared:2 - ext4 /dev/vdb1 rw\n"
                 "23 21 254:33 / /srv/www rw,relatime - xfs /dev/vdc1 rw\n"
                 "24 21 254:49 / /escape rw - ext4 /dev/vdd1 rw\n"
                 "25 21 0:5 / /proc rw - proc proc rw\n");
  tree.Mkdir(std::string("root") + kData);
  tree.Mkdir("root/srv/www");
  tree.Symlink("/proc", "root/escape");
}

std::uint64_t TotalBytes(const std::string& path) {
  struct ::statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_bsize);
}

TEST(HostRoot, UsageIsAskedBelowTheFolderUnderTheHostsPaths) {
  TempTree tree;
  WriteHost(tree);
  // The disks are read, not the window's figures: a 200 ms window.
  const std::map<std::string, std::string> env = {
      {"HOST_PROC", tree.path("proc")}, {"ORBISK_STATUS_WINDOW_MS", kShortStatusWindowMs}};
  const Launch launch = Launch::Binary(TimeoutsAgentBinary());
  const std::string config = std::string("key: ") + kKey + "\nmetrics: true\n";
  auto agent = Agent::StartOnFreePort(
      {"-c", tree.Write("orbisk.yaml", config + "host_root: " + tree.path("root") + "\n")}, env,
      launch);

  HttpResponse stat = Get(agent->port(), "/stat", {{"Key", kKey}});
  ASSERT_EQ(stat.status, 200) << stat.raw;
  auto document = ParseJson(stat.body);
  ASSERT_TRUE(document) << stat.body;
  std::map<std::string, const JsonValue*> disks;
  for (const JsonValue& disk : (*document)["data"]["disks"].Items()) {
    disks[disk["mount"].String()] = &disk;
  }
  EXPECT_EQ(disks.size(), 3u) << stat.body;
  for (const auto& [mount, device] : std::map<std::string, std::string>{
           {"/", "/dev/vda1"}, {kData, "/dev/vdb1"}, {"/srv/www", "/dev/vdc1"}}) {
    SCOPED_TRACE(mount);
    ASSERT_TRUE(disks.contains(mount)) << stat.body;
    EXPECT_EQ((*disks[mount])["device"].String(), device);
    EXPECT_EQ((*disks[mount])["total"].Number(),
              static_cast<double>(TotalBytes(tree.path("root") + mount)));
  }
  // The link stays below the folder, where nothing of that name exists.
  EXPECT_TRUE(agent->WaitForStdout(
      "获取分区 /escape 使用情况失败: statfs /escape: no such file or directory\n"))
      << agent->Stdout();
  EXPECT_EQ(agent->Stdout().find(std::string("获取分区 ") + kData), std::string::npos);

  HttpResponse metrics = Get(agent->port(), "/metrics", {{"Key", kKey}});
  ASSERT_EQ(metrics.status, 200) << metrics.raw;
  EXPECT_NE(metrics.body.find("node_filesystem_size_bytes{device=\"/dev/vdb1\",fstype=\"ext4\","
                              "mountpoint=\"" +
                              std::string(kData) + "\"} "),
            std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("node_filesystem_device_error{device=\"/dev/vdd1\",fstype=\"ext4\","
                              "mountpoint=\"/escape\"} 1"),
            std::string::npos);

  // Without the setting the same mount table is asked about the agent's own root.
  auto own_root = Agent::StartOnFreePort({"-c", tree.Write("own.yaml", config)}, env, launch);
  HttpResponse own = Get(own_root->port(), "/stat", {{"Key", kKey}});
  ASSERT_EQ(own.status, 200) << own.raw;
  EXPECT_TRUE(own_root->WaitForStdout(std::string("获取分区 ") + kData + " 使用情况失败: statfs " +
                                      kData + ": no such file or directory\n"))
      << own_root->Stdout();
}

TEST(HostRoot, AFolderThatIsNotThereStopsTheStart) {
  TempTree tree;
  const std::string missing = tree.path("missing");
  RunResult run = e2e::Run({"-c", tree.Write("orbisk.yaml", "host_root: " + missing + "\n")});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "host_root: " + missing + ": no such file or directory\n");
}

}  // namespace
}  // namespace orbisk::e2e
