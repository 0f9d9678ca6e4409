// The agent's runs of lsb_release over several status requests, with and without
// lsb_cache_seconds in the configuration file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using orbisk::testing::TempTree;

constexpr char kKey[] = "lsb-cache-key";
constexpr int kRequests = 3;

// A Debian-like etc root without lsb-release, and an lsb_release first on PATH that notes every
// run in a file. Platform detection runs it only where /usr/bin/lsb_release exists.
class CountedLsbRelease {
 public:
  CountedLsbRelease() {
    tree_.Write("etc/debian_version", "12.5\n");
    std::string program =
        tree_.Write("bin/lsb_release",
                    "#!/bin/sh\n"
                    "echo run >>'" +
                        runs_file() +
                        "'\n"
                        "printf 'Distributor ID:\\tDebian\\nRelease:\\t12.5\\n'\n");
    ::chmod(program.c_str(), 0755);
  }

  std::string runs_file() const { return tree_.path("runs"); }

  std::map<std::string, std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {{"HOST_ETC", tree_.path("etc")},
            {"PATH", tree_.path("bin") + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  std::string Config(const std::string& text) const { return tree_.Write("orbisk.yaml", text); }

  int Runs() const {
    std::ifstream in(runs_file());
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  TempTree tree_;
};

// Sends the status requests one after the other; the runs counted after each.
std::vector<int> RunsOverStatusRequests(const CountedLsbRelease& host, const std::string& config) {
  auto env = host.Env();
  env["ORBISK_STATUS_WINDOW_MS"] = kShortStatusWindowMs;  // the runs are counted, not the figures
  auto agent = Agent::StartOnFreePort({"-c", host.Config(config)}, env,
                                      Launch::Binary(TimeoutsAgentBinary()));
  std::vector<int> runs;
  for (int i = 0; i < kRequests; ++i) {
    HttpResponse got = Get(agent->port(), "/stat", {{"Key", kKey}});
    EXPECT_EQ(got.status, 200) << got.raw;
    EXPECT_NE(got.body.find("\"platform\":\"debian\""), std::string::npos) << got.body;
    runs.push_back(host.Runs());
  }
  return runs;
}

bool HasLsbRelease() { return ::access("/usr/bin/lsb_release", X_OK) == 0; }

TEST(LsbCache, WithoutAPeriodEveryStatusRequestRunsLsbRelease) {
  if (!HasLsbRelease()) GTEST_SKIP() << "needs /usr/bin/lsb_release (package lsb-release)";
  // Each configuration with an agent and a host of its own, all three side by side.
  const std::vector<std::string> extras = {"", "lsb_cache_seconds: 0\n", "lsb_cache_seconds:\n"};
  std::vector<std::future<std::vector<int>>> runs;
  for (const std::string& extra : extras) {
    runs.push_back(std::async(std::launch::async, [extra] {
      SCOPED_TRACE(extra);  // for the checks of each answer, made on this thread
      CountedLsbRelease host;
      return RunsOverStatusRequests(host, std::string("key: ") + kKey + "\n" + extra);
    }));
  }
  for (std::size_t i = 0; i < extras.size(); ++i) {
    SCOPED_TRACE(extras[i]);
    EXPECT_EQ(runs[i].get(), (std::vector<int>{1, 2, 3}));
  }
}

TEST(LsbCache, WithAPeriodOneRunServesTheFollowingRequests) {
  if (!HasLsbRelease()) GTEST_SKIP() << "needs /usr/bin/lsb_release (package lsb-release)";
  CountedLsbRelease host;
  EXPECT_EQ(
      RunsOverStatusRequests(host, std::string("key: ") + kKey + "\nlsb_cache_seconds: 300\n"),
      (std::vector<int>{1, 1, 1}));
}

TEST(LsbCache, OutOfRangeStopsStartUp) {
  TempTree tree;
  std::string file = tree.Write("orbisk.yaml", "key: k\nlsb_cache_seconds: 86401\n");
  RunResult run = e2e::Run({"-c", file});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "yaml: unmarshal errors:\n"
            "  line 2: lsb_cache_seconds must be from 0 to 86400, not `86401`\n");
}

}  // namespace
}  // namespace orbisk::e2e
