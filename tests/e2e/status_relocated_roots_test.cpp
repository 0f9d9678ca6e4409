// The agent as a container runs it: the node's /proc, /sys and /etc mounted somewhere else and
// HOST_PROC, HOST_SYS and HOST_ETC pointing there.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using orbisk::testing::TempTree;

constexpr char kKey[] = "relocated-roots-key";

std::map<std::string, std::string> HostRootsUnder(const TempTree& tree) {
  return {{"HOST_PROC", tree.path("host/proc")},
          {"HOST_SYS", tree.path("host/sys")},
          {"HOST_ETC", tree.path("host/etc")}};
}

// The document's members and interface counters are read, not the window's figures: a 200 ms
// window.
HttpResponse StatFrom(std::map<std::string, std::string> env) {
  env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;
  auto agent = Agent::StartOnFreePort({"-key", kKey}, env, Launch::Binary(TimeoutsAgentBinary()));
  return Get(agent->port(), "/stat", {{"Key", kKey}});
}

// The text of a string member, wherever it sits in the document; empty when absent.
std::string StringMember(const std::string& body, const std::string& name) {
  std::smatch match;
  std::regex pattern("\"" + name + "\":\"([^\"]*)\"");
  return std::regex_search(body, match, pattern) ? match[1].str() : std::string();
}

// The top-level members of the status document, in the byte order the encoder writes them.
void ExpectWholeDocument(const std::string& body) {
  ASSERT_TRUE(body.starts_with("{\"data\":{")) << body;
  EXPECT_TRUE(body.ends_with("},\"success\":true}")) << body;
  std::size_t previous = 0;
  for (const char* member : {"\"cpu\":{", "\"disk\":{", "\"disks\":[", "\"host\":{", "\"mem\":{",
                             "\"net\":{", "\"walled\":false"}) {
    SCOPED_TRACE(member);
    std::size_t at = body.find(member);
    ASSERT_NE(at, std::string::npos) << body;
    EXPECT_GT(at, previous);
    previous = at;
  }
}

TEST(RelocatedRoots, LinksToTheRealTreesGiveTheSameHost) {
  TempTree tree;
  tree.Symlink("/proc", "host/proc");
  tree.Symlink("/sys", "host/sys");
  tree.Symlink("/etc", "host/etc");

  // Both agents at once.
  std::future<HttpResponse> asked_directly =
      std::async(std::launch::async, [] { return StatFrom({}); });
  HttpResponse relocated = StatFrom(HostRootsUnder(tree));
  HttpResponse direct = asked_directly.get();
  ASSERT_EQ(relocated.status, 200) << relocated.raw;
  ExpectWholeDocument(relocated.body);

  ASSERT_EQ(direct.status, 200) << direct.raw;
  for (const char* member : {"hostid", "platform", "platformFamily", "platformVersion",
                             "virtualizationSystem", "virtualizationRole"}) {
    SCOPED_TRACE(member);
    EXPECT_EQ(StringMember(relocated.body, member), StringMember(direct.body, member));
  }
}

TEST(RelocatedRoots, InterfaceCountersComeFromTheProcRoot) {
  // A proc root that is the real one except for net/dev, which lists two made-up interfaces.
  TempTree tree;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name != "net") tree.Symlink(entry.path().string(), "host/proc/" + name);
  }
  tree.Write("host/proc/net/dev",
             "Inter-|   Receive                                                |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
             "errs drop fifo colls carrier compressed\n"
             "    lo:     100       1    0    0    0     0          0         0      100       1 "
             "   0    0    0     0       0          0\n"
             "orbisk0:    1234      10    0    0    0     0          0         0     5678      20 "
             "   0    0    0     0       0          0\n");
  tree.Symlink("/sys", "host/sys");
  tree.Symlink("/etc", "host/etc");

  HttpResponse response = StatFrom(HostRootsUnder(tree));
  ASSERT_EQ(response.status, 200) << response.raw;
  ExpectWholeDocument(response.body);
  // The counters do not move between the two samples, and lo stays out of the sums.
  EXPECT_NE(
      response.body.find(
          "\"net\":{\"delta\":{\"in\":0,\"out\":0},\"devices\":{"
          "\"lo\":{\"delta\":{\"in\":0,\"out\":0},\"total\":{\"in\":100,\"out\":100}},"
          "\"orbisk0\":{\"delta\":{\"in\":0,\"out\":0},\"total\":{\"in\":1234,\"out\":5678}}},"
          "\"total\":{\"in\":1234,\"out\":5678}}"),
      std::string::npos)
      << response.body;
}

}  // namespace
}  // namespace orbisk::e2e
