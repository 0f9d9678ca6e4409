// The agent with its waits and caps taken from the environment, for the end-to-end tests that
// watch a bound, an interval or a cap of its own: the agent itself waits what AgentOptions says,
// keeps hundreds of handshakes, and reads no such setting. The _MS variables take whole
// milliseconds, the others a count:
//   ORBISK_HEAD_TIMEOUT_MS, ORBISK_IDLE_TIMEOUT_MS      connection time-outs
//   ORBISK_HANDSHAKE_TIMEOUT_MS                          a TLS handshake
//   ORBISK_STOP_GRACE_MS                                 the answers in progress at a stop
//   ORBISK_MAX_HANDSHAKES, ORBISK_MAX_CONNECTIONS        the caps on handshakes and connections
//   ORBISK_LOOKUP_BOUND_MS                               a network test's name lookup
//   ORBISK_PROBE_TIMEOUT_MS                              a path test's probe
//   ORBISK_ROUND_INTERVAL_MS                             the time between a path test's rounds
//   ORBISK_IPERF_MARGIN_MS                               a throughput test's time past its own
//   ORBISK_IPERF_SECOND_MS                               each second of a throughput test, for
//                                                        tests that do not read its figures
//   ORBISK_WEBSOCKET_IDLE_MS                             a silent WebSocket peer
//   ORBISK_CERTIFICATE_CHECK_MS                          the look at the certificate files
//   ORBISK_STATUS_WINDOW_MS                              the sampling window of /stat, for
//                                                        tests that do not read its figures
//   ORBISK_COMMAND_TIMEOUT_MS, ORBISK_KILL_WAIT_MS       lsb_release's time limit, and the
//                                                        wait for it after the kill
//   ORBISK_REMOTE_WRITE_FINAL_TRY_MS                     the push's last try at the stop
//   ORBISK_REMOTE_WRITE_MAX_BACKOFF_MS                   the push's longest wait between tries
//   ORBISK_REMOTE_WRITE_INTERVAL_MS                      the push's time between samplings, in
//                                                        place of interval_seconds
//   ORBISK_UI_QUICKER_REFRESH_MS                         a refresh choice below the page's 1 s,
//                                                        for the tests that watch several
//                                                        refreshes
#include <chrono>
#include <cstddef>
#include <cstdlib>

#include "app/io/agent.hpp"
#include "app/startup.hpp"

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
  return orbisk::app::RunMain(argc, argv, [](const orbisk::app::Conf& conf) {
    orbisk::app::AgentOptions options;
    orbisk::http::ServerOptions& server = options.server;
    orbisk::nettest::Options& network_tests = options.network_tests;
    OverrideFromEnvironment("ORBISK_HEAD_TIMEOUT_MS", server.head_timeout);
    OverrideFromEnvironment("ORBISK_IDLE_TIMEOUT_MS", server.idle_timeout);
    OverrideFromEnvironment("ORBISK_HANDSHAKE_TIMEOUT_MS", server.handshake_timeout);
    OverrideFromEnvironment("ORBISK_STOP_GRACE_MS", server.stop_grace);
    OverrideFromEnvironment("ORBISK_MAX_HANDSHAKES", server.max_handshakes);
    OverrideFromEnvironment("ORBISK_MAX_CONNECTIONS", server.max_connections);
    OverrideFromEnvironment("ORBISK_LOOKUP_BOUND_MS", network_tests.lookup_bound);
    OverrideFromEnvironment("ORBISK_PROBE_TIMEOUT_MS", network_tests.probe_timeout);
    OverrideFromEnvironment("ORBISK_ROUND_INTERVAL_MS", network_tests.round_interval);
    OverrideFromEnvironment("ORBISK_IPERF_MARGIN_MS", network_tests.iperf_margin);
    OverrideFromEnvironment("ORBISK_IPERF_SECOND_MS", network_tests.iperf_second);
    OverrideFromEnvironment("ORBISK_WEBSOCKET_IDLE_MS", server.websocket_idle);
    OverrideFromEnvironment("ORBISK_CERTIFICATE_CHECK_MS", server.certificate_check_interval);
    OverrideFromEnvironment("ORBISK_STATUS_WINDOW_MS", options.status.window);
    OverrideFromEnvironment("ORBISK_COMMAND_TIMEOUT_MS", options.status.lsb_release.timeout);
    OverrideFromEnvironment("ORBISK_KILL_WAIT_MS", options.status.lsb_release.kill_wait);
    OverrideFromEnvironment("ORBISK_REMOTE_WRITE_FINAL_TRY_MS", options.remote_write.final_try);
    std::chrono::milliseconds max_backoff{0};
    OverrideFromEnvironment("ORBISK_REMOTE_WRITE_MAX_BACKOFF_MS", max_backoff);
    if (max_backoff.count() > 0) options.remote_write.max_backoff = max_backoff;
    std::chrono::milliseconds interval{0};
    OverrideFromEnvironment("ORBISK_REMOTE_WRITE_INTERVAL_MS", interval);
    if (interval.count() > 0) options.remote_write.interval = interval;
    OverrideFromEnvironment("ORBISK_UI_QUICKER_REFRESH_MS", options.page.quicker_refresh);
    return orbisk::app::ServeAgentWith(conf, options);
  });
}
