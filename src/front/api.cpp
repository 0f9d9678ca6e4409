#include "front/api.hpp"

#include <string>

#include "front/console.hpp"
#include "front/handlers.hpp"
#include "front/http_server.hpp"
#include "front/key_check.hpp"
#include "front/recovery.hpp"
#include "front/router.hpp"
#include "front/status_handlers.hpp"
#include "probes/common/output.hpp"

namespace orbisk::front {

int API(const Conf& conf) { return APIWithOptions(conf, ServerOptions{}); }

int APIWithOptions(const Conf& conf, ServerOptions options) {
  Router router;
  router.Use(Recovery);
  Handler check_key = [&conf](Context& ctx) { checkKey(ctx, conf); };

  router.GET("/stat", {[&conf](Context& ctx) { StatWithInlineKeyCheck(ctx, conf); }});
  router.GET("/iperf3", {check_key, Iperf3});
  router.GET("/iperf3ws", {check_key, Iperf3Ws});
  router.GET("/mtr", {check_key, MTR});
  router.GET("/walled", {check_key, Stat});

  // From here on the console cannot hold serving up: lines go through the writer's queue.
  probes::common::StartConsoleWriter();
  probes::common::WriteStdout("Api port: " + std::to_string(conf.Port) + "\n");
  probes::common::WriteStdout("Api key: " + std::string(MaskKey(conf.Key)) + "\n");

  options.port = conf.Port;
  return Serve(router, options);
}

}  // namespace orbisk::front
