#pragma once

#include <cstdlib>
#include <string>

namespace orbisk::e2e {

/// The agent under test: the one built beside this driver, unless ORBISK_TEST_AGENT names another
/// build of it (the sanitizer stages run this driver against their own agents).
inline const std::string& AgentBinary() {
  static const std::string path = [] {
    const char* other = std::getenv("ORBISK_TEST_AGENT");
    return std::string(other != nullptr && *other != '\0' ? other : ORBISK_BUILT_AGENT);
  }();
  return path;
}

/// The agent whose waits the environment shortens (tests/timeouts_agent), likewise replaced by
/// ORBISK_TEST_TIMEOUTS_AGENT.
inline const std::string& TimeoutsAgentBinary() {
  static const std::string path = [] {
    const char* other = std::getenv("ORBISK_TEST_TIMEOUTS_AGENT");
    return std::string(other != nullptr && *other != '\0' ? other : ORBISK_BUILT_TIMEOUTS_AGENT);
  }();
  return path;
}

}  // namespace orbisk::e2e
