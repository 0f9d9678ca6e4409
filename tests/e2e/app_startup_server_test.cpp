#include <gtest/gtest.h>

#include <string>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

// Port 0 lets the system choose, so these never collide with a port in use; the start-up line
// still shows the configured 0.

TEST(StartupServer, VersionSwitchedOffStartsTheServer) {
  auto agent = Agent::Start({"-port", "0", "-v=false"}, 0);
  EXPECT_TRUE(agent->WaitForStdout("Api port: 0\n")) << agent->Stdout() << agent->Stderr();
  EXPECT_EQ(agent->Stdout().find("orbisk v1.0"), std::string::npos);
}

TEST(StartupServer, OptionsStopAtTheFirstOperand) {
  auto agent = Agent::Start({"-port", "0", "extra", "-v"}, 0);
  EXPECT_TRUE(agent->WaitForStdout("Api port: 0\n")) << agent->Stdout() << agent->Stderr();
}

TEST(StartupServer, EmptyPortInTheFileListensOnPortZero) {
  testing::TempTree tree;
  std::string file = tree.Write("orbisk.yaml", "port:\n");
  auto agent = Agent::Start({"-port", "9", "-c", file}, 0);
  EXPECT_TRUE(agent->WaitForStdout("Api port: 0\n")) << agent->Stdout() << agent->Stderr();
}

}  // namespace
}  // namespace orbisk::e2e
