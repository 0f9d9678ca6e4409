#include "app/io/agent.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/io/host_placement.hpp"
#include "app/textfile_dir.hpp"
#include "base/console.hpp"
#include "base/log_text.hpp"
#include "http/io/serve.hpp"
#include "http/key_check.hpp"
#include "http/recovery.hpp"
#include "http/router.hpp"
#include "metrics/handler.hpp"
#include "nettest/iperf/handlers.hpp"
#include "nettest/iperf/io/iperf_service.hpp"
#include "nettest/placeholders.hpp"
#include "nettest/trace/handler.hpp"
#include "nettest/trace/io/trace_service.hpp"
#include "status/handlers.hpp"
#include "tls/certificate_files.hpp"
#include "tls/reloader.hpp"
#include "ui/handler.hpp"
#include "ui/root_redirect.hpp"

namespace orbisk::app {

namespace {

// Certificate files that cannot serve are a configuration error, as a bad file is.
constexpr int kExitConfig = 2;

// The instance label's default.
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

int ServeAgent(const Conf& conf) { return ServeAgentWith(conf, AgentOptions{}); }

int ServeAgentWith(const Conf& conf, AgentOptions options) {
  // What listen and host_root name is checked before anything is printed or listened on.
  Result<HostPlacement> placement = PlaceOnHost(conf);
  if (placement.err) {
    base::WriteStderr(placement.err.message() + "\n");
    return kExitConfig;
  }
  const std::shared_ptr<const stat::HostRoot>& host_root = placement.value.host_root;

  http::Router router;
  router.Use(http::Recovery);
  const http::Handler check_key = http::KeyCheck(conf.Key);

  // /stat and /walled share one cache of lsb_release's answers.
  const http::Handler stat =
      status::StatHandler(std::chrono::seconds(conf.LsbCacheSeconds), options.status, host_root);
  router.GET("/stat", {http::KeyCheck(conf.Key, status::kStatusKeyLabel), stat});
  // With network_tests on, the three network routes run real tests instead of placeholders.
  const bool tests = conf.NetworkTests;
  const nettest::Options& waits = options.network_tests;
  nettest::trace::TraceService path_tests(waits);
  nettest::iperf::IperfService throughput_tests(waits.lookup_bound, waits.iperf_margin,
                                                waits.iperf_second);
  router.GET("/iperf3", {check_key, tests ? nettest::iperf::Iperf3Handler(throughput_tests)
                                          : nettest::Iperf3Placeholder});
  router.GET("/iperf3ws", {check_key, tests ? nettest::iperf::Iperf3StreamHandler(
                                                  throughput_tests, conf.AllowedOrigins)
                                            : nettest::Iperf3WsPlaceholder});
  router.GET("/mtr",
             {check_key, tests ? nettest::trace::MtrHandler(path_tests) : nettest::MtrPlaceholder});
  router.GET("/walled", {check_key, stat});
  // The opt-in routes answer HEAD as GET; with the page on, / leads to it.
  if (conf.Ui) {
    const http::Handler page = ui::PageHandler({.mtr = tests, .iperf3 = tests}, options.page);
    router.GET("/ui", {page});
    router.HEAD("/ui", {page});
    router.GET("/", {ui::RootRedirect()});
    router.HEAD("/", {ui::RootRedirect()});
  }
  const stat::metrics::ScrapeOptions scrape{conf.MetricsExclude, conf.MetricsTextfileDir};
  // The push's files are checked before anything is printed or listened on, as the
  // certificate's are; its families then show in /metrics too.
  std::unique_ptr<RemoteWritePush> push;
  if (conf.RemoteWrite) {
    Result<std::unique_ptr<RemoteWritePush>> made = RemoteWritePush::Make(
        *conf.RemoteWrite, scrape, host_root, HostName(), options.remote_write);
    if (made.err) {
      base::WriteStderr(made.err.message() + "\n");
      return kExitConfig;
    }
    push = std::move(made.value);
  }
  if (conf.Metrics) {
    const std::vector<http::Handler> scrape_chain = {
        http::KeyCheck(conf.Key, metrics::kMetricsKeyLabel),
        metrics::MetricsHandler(scrape, host_root,
                                push ? push->Families() : stat::metrics::ExtraFamilies{})};
    router.GET("/metrics", scrape_chain);
    router.HEAD("/metrics", scrape_chain);
  }

  // So is the textfile folder, which a typo should not turn into a lasting scrape error.
  if (conf.Metrics && !conf.MetricsTextfileDir.empty()) {
    if (Error err = CheckTextfileDir(conf.MetricsTextfileDir)) {
      base::WriteStderr(err.message() + "\n");
      return kExitConfig;
    }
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
  if (push) {
    base::WriteStdout(push->StartupLine());
    push->Start();
  }

  options.server.port = conf.Port;
  options.server.listen = std::move(placement.value.listen);
  options.server.tls = reloader.get();
  const int status = http::Serve(router, options.server);
  if (push) {
    // A port that could not be listened on ends the agent at once.
    push->Stop(status == 0 ? options.remote_write.final_try : std::chrono::milliseconds(0));
    base::FlushConsole(std::chrono::steady_clock::now() + options.server.stop_grace);
  }
  return status;
}

}  // namespace orbisk::app
