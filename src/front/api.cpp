#include "front/api.hpp"

#include <chrono>
#include <string>

#include "base/console.hpp"
#include "front/handlers.hpp"
#include "front/key_check.hpp"
#include "front/log_text.hpp"
#include "front/metrics/handler.hpp"
#include "front/network_test_handlers.hpp"
#include "front/recovery.hpp"
#include "front/router.hpp"
#include "front/server/serve.hpp"
#include "front/status_handlers.hpp"
#include "front/ui_handler.hpp"
#include "probes/host/platform.hpp"

namespace orbisk::front {

int API(const Conf& conf) { return APIWithOptions(conf, ServerOptions{}); }

int APIWithOptions(const Conf& conf, ServerOptions options) {
  // The one setting the probes take from the configuration, given before any request is served.
  probes::host::ReuseLSBAnswerFor(std::chrono::seconds(conf.LsbCacheSeconds));

  Router router;
  router.Use(Recovery);
  Handler check_key = [&conf](Context& ctx) { checkKey(ctx, conf); };

  router.GET("/stat", {[&conf](Context& ctx) { StatWithInlineKeyCheck(ctx, conf); }});
  // With network_tests on, the three network routes run real tests instead of placeholders.
  const bool tests = conf.NetworkTests;
  router.GET("/iperf3", {check_key, tests ? Handler(Iperf3Test) : Handler(Iperf3)});
  router.GET("/iperf3ws", {check_key, tests ? Handler(Iperf3WsTest) : Handler(Iperf3Ws)});
  router.GET("/mtr", {check_key, tests ? Handler(MTRTest) : Handler(MTR)});
  router.GET("/walled", {check_key, Stat});
  if (conf.Ui) router.GET("/ui", {UiHandler({.mtr = tests, .iperf3 = tests})});
  if (conf.Metrics) {
    router.GET("/metrics", {[&conf](Context& ctx) { metrics::MetricsWithKeyCheck(ctx, conf); }});
  }

  // From here on the console cannot hold serving up: lines go through the writer's queue.
  base::StartConsoleWriter();
  base::WriteStdout("Api port: " + std::to_string(conf.Port) + "\n");
  base::WriteStdout("Api key: " + std::string(MaskKey(conf.Key)) + "\n");

  options.port = conf.Port;
  return Serve(router, options);
}

}  // namespace orbisk::front
