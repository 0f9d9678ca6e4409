#include "front/api.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/console.hpp"
#include "front/handlers.hpp"
#include "front/key_check.hpp"
#include "front/log_text.hpp"
#include "front/recovery.hpp"
#include "front/router.hpp"
#include "front/server/serve.hpp"
#include "front/status_handlers.hpp"
#include "probes/host/platform.hpp"

namespace orbisk::front {
namespace {

// Test knobs: a whole-number millisecond count in the environment shortens a connection
// time-out, so that the tests need not wait a minute.
void OverrideFromEnvironment(const char* name, std::chrono::milliseconds& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  long long ms = std::strtoll(text, &end, 10);
  if (*end == '\0' && ms > 0) value = std::chrono::milliseconds(ms);
}

}  // namespace

int API(const Conf& conf) {
  // The one setting the probes take from the configuration, given before any request is served.
  probes::host::ReuseLSBAnswerFor(std::chrono::seconds(conf.LsbCacheSeconds));

  Router router;
  router.Use(Recovery);
  Handler check_key = [&conf](Context& ctx) { checkKey(ctx, conf); };

  router.GET("/stat", {[&conf](Context& ctx) { StatWithInlineKeyCheck(ctx, conf); }});
  router.GET("/iperf3", {check_key, Iperf3});
  router.GET("/iperf3ws", {check_key, Iperf3Ws});
  router.GET("/mtr", {check_key, MTR});
  router.GET("/walled", {check_key, Stat});

  base::WriteStdout("Api port: " + std::to_string(conf.Port) + "\n");
  base::WriteStdout("Api key: " + std::string(MaskKey(conf.Key)) + "\n");

  ServerOptions options;
  options.port = conf.Port;
  OverrideFromEnvironment("ORBISK_HEAD_TIMEOUT_MS", options.head_timeout);
  OverrideFromEnvironment("ORBISK_IDLE_TIMEOUT_MS", options.idle_timeout);
  return Serve(router, options);
}

}  // namespace orbisk::front
