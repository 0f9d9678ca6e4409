/*
 * Runs the agent with options that end it during start-up, and checks exit status, standard output
 * and standard error. Version and help end with 0, a bad option or configuration file with 2.
 * Texts are compared in full, except for a time stamp, which is matched by its form.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

// Inside a test body a bare Run names testing::Test::Run, hence e2e::Run.

// The listing names the program exactly as it was invoked.
const std::string kListing = std::string("Usage of ") + AgentBinary() +
                             ":\n"
                             "  -c string\n"
                             "    \tconfig path\n"
                             "  -key string\n"
                             "    \taccess key\n"
                             "  -mode int\n"
                             "    \taccess mode\n"
                             "  -port int\n"
                             "    \tport (default 8080)\n"
                             "  -v\tshow version\n";

TEST(Startup, VersionPrintsOneLine) {
  RunResult run = e2e::Run({"-v"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "orbisk v1.0 (simple version)\n");
  EXPECT_EQ(run.err, "");
}

TEST(Startup, HelpPrintsOnlyTheListing) {
  RunResult run = e2e::Run({"-h"});
  EXPECT_EQ(run.status, 0);
  // Help goes to standard error even when asked for, so standard output stays empty.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kListing);
}

TEST(Startup, UnknownOptionPrintsTheMessageAndTheListing) {
  RunResult run = e2e::Run({"-x"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "flag provided but not defined: -x\n" + kListing);
}

TEST(Startup, MissingFileStopsTheVersion) {
  testing::TempTree tree;
  std::string missing = tree.path("missing.yaml");
  // The file is opened before the version is printed, although -v comes first.
  RunResult run = e2e::Run({"-v", "-c", missing});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  std::string text = "open " + missing + ": no such file or directory";
  // The time stamp and its trailing space take 20 characters: 10 for the date, 1, 8 for the time,
  // 1. A shorter text must stop the test here, as substr(20) would throw.
  ASSERT_GE(run.err.size(), 20u);
  EXPECT_TRUE(
      std::regex_match(run.err.substr(0, 20), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )")))
      << run.err;
  // The message comes twice, and only the first carries the time stamp.
  EXPECT_EQ(run.err.substr(20), text + "\n" + text + "\n");
}

TEST(Startup, BadValueInTheFileStops) {
  testing::TempTree tree;
  std::string file = tree.Write("orbisk.yaml", "key: k\nport: abc\n");
  RunResult run = e2e::Run({"-c", file});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abc` into int32\n");
}

}  // namespace
}  // namespace orbisk::e2e
