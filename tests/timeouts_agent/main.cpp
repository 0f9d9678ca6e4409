// The agent with connection time-outs taken from the environment, for the end-to-end tests that
// watch a time-out close a connection: the agent itself waits a minute or two and reads no such
// setting. ORBISK_HEAD_TIMEOUT_MS and ORBISK_IDLE_TIMEOUT_MS take whole milliseconds.
#include <chrono>
#include <cstdlib>

#include "front/api.hpp"
#include "front/server/serve.hpp"
#include "front/startup.hpp"

namespace {

void OverrideFromEnvironment(const char* name, std::chrono::milliseconds& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  long long ms = std::strtoll(text, &end, 10);
  if (*end == '\0' && ms > 0) value = std::chrono::milliseconds(ms);
}

}  // namespace

int main(int argc, char** argv) {
  return orbisk::front::RunMain(argc, argv, [](const orbisk::front::Conf& conf) {
    orbisk::front::ServerOptions options;
    OverrideFromEnvironment("ORBISK_HEAD_TIMEOUT_MS", options.head_timeout);
    OverrideFromEnvironment("ORBISK_IDLE_TIMEOUT_MS", options.idle_timeout);
    return orbisk::front::APIWithOptions(conf, options);
  });
}
