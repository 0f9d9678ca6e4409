#include "front/api.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "base/console.hpp"
#include "base/log_text.hpp"
#include "front/metrics/handler.hpp"
#include "front/network_test_handlers.hpp"
#include "front/placeholders.hpp"
#include "front/server/network_tests.hpp"
#include "front/status_handlers.hpp"
#include "front/ui_handler.hpp"
#include "http/io/serve.hpp"
#include "http/key_check.hpp"
#include "http/recovery.hpp"
#include "http/router.hpp"
#include "probes/host/platform.hpp"
#include "tls/certificate_files.hpp"
#include "tls/reloader.hpp"

namespace orbisk::front {

namespace {

// Certificate files that cannot serve are a configuration error, as a bad file is.
constexpr int kExitConfig = 2;

}  // namespace

int API(const Conf& conf) { return APIWithOptions(conf, http::ServerOptions{}); }

int APIWithOptions(const Conf& conf, http::ServerOptions options) {
  // The one setting the probes take from the configuration, given before any request is served.
  probes::host::ReuseLSBAnswerFor(std::chrono::seconds(conf.LsbCacheSeconds));

  http::Router router;
  router.Use(http::Recovery);
  const http::Handler check_key = http::KeyCheck(conf.Key);

  router.GET("/stat", {http::KeyCheck(conf.Key, kStatusKeyLabel), Stat});
  // With network_tests on, the three network routes run real tests instead of placeholders.
  const bool tests = conf.NetworkTests;
  server::NetworkTests network_tests(options.lookup_bound, options.probe_timeout,
                                     options.iperf_margin);
  router.GET("/iperf3", {check_key, tests ? Iperf3Test(network_tests) : http::Handler(Iperf3)});
  router.GET("/iperf3ws", {check_key, tests ? Iperf3WsTest(network_tests, conf.AllowedOrigins)
                                            : http::Handler(Iperf3Ws)});
  router.GET("/mtr", {check_key, tests ? MTRTest(network_tests) : http::Handler(MTR)});
  router.GET("/walled", {check_key, Stat});
  if (conf.Ui) router.GET("/ui", {UiHandler({.mtr = tests, .iperf3 = tests})});
  if (conf.Metrics) {
    router.GET("/metrics",
               {http::KeyCheck(conf.Key, metrics::kMetricsKeyLabel),
                metrics::MetricsHandler({conf.MetricsExclude, conf.MetricsTextfileDir})});
  }

  // The certificate is checked before anything is printed or listened on.
  std::unique_ptr<tls::CertificateReloader> reloader;
  std::string certificate_line;
  std::string key_mode_warning;
  std::string expiry_warning;
  const tls::TlsPaths tls_paths{conf.TlsCert, conf.TlsKey, conf.TlsClientCa};
  if (tls_paths.enabled()) {
    Result<tls::LoadedTls> loaded = tls::LoadTls(tls_paths);
    if (loaded.err) {
      base::WriteStderr(loaded.err.message() + "\n");
      return kExitConfig;
    }
    certificate_line = loaded.value.certificate_line;
    key_mode_warning = loaded.value.key_mode_warning;
    expiry_warning = loaded.value.expiry_warning;
    reloader = std::make_unique<tls::CertificateReloader>(tls_paths, std::move(loaded.value));
  }

  // From here on the console cannot hold serving up: lines go through the writer's queue.
  base::StartConsoleWriter();
  base::WriteStdout("Api port: " + std::to_string(conf.Port) + "\n");
  base::WriteStdout("Api key: " + std::string(base::MaskKey(conf.Key)) + "\n");
  if (reloader) base::WriteStdout(certificate_line);
  if (!expiry_warning.empty()) base::WriteStderr(expiry_warning);
  if (!key_mode_warning.empty()) base::WriteStderr(key_mode_warning);

  options.port = conf.Port;
  options.tls = reloader.get();
  return Serve(router, options);
}

}  // namespace orbisk::front
