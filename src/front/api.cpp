#include "front/api.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/console.hpp"
#include "front/handlers.hpp"
#include "front/key_check.hpp"
#include "front/log_text.hpp"
#include "front/recovery.hpp"
#include "front/router.hpp"
#include "front/server/serve.hpp"
#include "front/status_handlers.hpp"
#include "front/tls/certificate_files.hpp"
#include "front/tls/reloader.hpp"
#include "probes/host/platform.hpp"

namespace orbisk::front {
namespace {

// Certificate files that cannot serve are a configuration error, as a bad file is.
constexpr int kExitConfig = 2;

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

  // The certificate is checked before anything is printed or listened on.
  std::unique_ptr<tls::CertificateReloader> reloader;
  std::string certificate_line;
  std::string key_mode_warning;
  const tls::TlsPaths tls_paths = tls::TlsPaths::From(conf);
  if (tls_paths.enabled()) {
    Result<tls::LoadedTls> loaded = tls::LoadTls(tls_paths);
    if (loaded.err) {
      base::WriteStderr(loaded.err.message() + "\n");
      return kExitConfig;
    }
    certificate_line = loaded.value.certificate_line;
    key_mode_warning = loaded.value.key_mode_warning;
    reloader = std::make_unique<tls::CertificateReloader>(tls_paths, std::move(loaded.value));
  }

  base::WriteStdout("Api port: " + std::to_string(conf.Port) + "\n");
  base::WriteStdout("Api key: " + std::string(MaskKey(conf.Key)) + "\n");
  if (reloader) base::WriteStdout(certificate_line);
  if (!key_mode_warning.empty()) base::WriteStderr(key_mode_warning);

  ServerOptions options;
  options.port = conf.Port;
  options.tls = reloader.get();
  OverrideFromEnvironment("ORBISK_HEAD_TIMEOUT_MS", options.head_timeout);
  OverrideFromEnvironment("ORBISK_IDLE_TIMEOUT_MS", options.idle_timeout);
  return Serve(router, options);
}

}  // namespace orbisk::front
