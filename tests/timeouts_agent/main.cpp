// The agent with connection time-outs and caps taken from the environment, for the end-to-end
// tests that watch a time-out close a connection or a cap make room: the agent itself waits a
// minute or two, keeps hundreds of handshakes, and reads no such setting.
// ORBISK_HEAD_TIMEOUT_MS, ORBISK_IDLE_TIMEOUT_MS and ORBISK_HANDSHAKE_TIMEOUT_MS take whole
// milliseconds, ORBISK_MAX_HANDSHAKES and ORBISK_MAX_CONNECTIONS a count.
#include <chrono>
#include <cstddef>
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

void OverrideFromEnvironment(const char* name, std::size_t& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  unsigned long long count = std::strtoull(text, &end, 10);
  if (*end == '\0' && count > 0) value = static_cast<std::size_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
  return orbisk::front::RunMain(argc, argv, [](const orbisk::front::Conf& conf) {
    orbisk::front::ServerOptions options;
    OverrideFromEnvironment("ORBISK_HEAD_TIMEOUT_MS", options.head_timeout);
    OverrideFromEnvironment("ORBISK_IDLE_TIMEOUT_MS", options.idle_timeout);
    OverrideFromEnvironment("ORBISK_HANDSHAKE_TIMEOUT_MS", options.handshake_timeout);
    OverrideFromEnvironment("ORBISK_MAX_HANDSHAKES", options.max_handshakes);
    OverrideFromEnvironment("ORBISK_MAX_CONNECTIONS", options.max_connections);
    return orbisk::front::APIWithOptions(conf, options);
  });
}
