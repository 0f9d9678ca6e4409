// The waits the agent ships with. Tests that watch one of them shorten it through these options;
// this is where the shipped values themselves are checked.
#include <gtest/gtest.h>

#include <chrono>

#include "app/io/agent.hpp"
#include "app/remote_write_conf.hpp"
#include "http/server_options.hpp"
#include "nettest/options.hpp"
#include "stat/stat.hpp"

namespace orbisk::http {
namespace {

using namespace std::chrono_literals;

// The options are built with no arguments, so a default changed in the header has to be changed
// here too, on purpose.
TEST(ServerOptions, DefaultsAreTheShippedWaits) {
  const ServerOptions options;
  EXPECT_EQ(options.port, 8080);
  EXPECT_EQ(options.head_timeout, 60s);
  EXPECT_EQ(options.idle_timeout, 120s);
  EXPECT_EQ(options.write_timeout, 60s);
  EXPECT_EQ(options.stop_grace, 2s);
  EXPECT_EQ(options.handshake_timeout, 10s);
  EXPECT_EQ(options.max_handshakes, 256u);
  EXPECT_EQ(options.max_connections, 0u);  // from the descriptor limit
  EXPECT_EQ(options.websocket_idle, 20s);
  EXPECT_EQ(options.certificate_check_interval, 5s);
  // A default object holds a null tls pointer, so whoever builds the options has to set it to have
  // one.
  EXPECT_EQ(options.tls, nullptr);
}

TEST(NetworkTestOptions, DefaultsAreTheShippedWaits) {
  const nettest::Options options;
  EXPECT_EQ(options.lookup_bound, 3s);
  EXPECT_EQ(options.probe_timeout, 2s);
  EXPECT_EQ(options.round_interval, 1s);
  EXPECT_EQ(options.iperf_margin, 10s);
  EXPECT_EQ(options.iperf_second, 1s);
}

TEST(AgentOptions, TheStatusWaitsAreTheShippedOnes) {
  const app::AgentOptions options;
  EXPECT_EQ(options.status.window, 500ms);
  // Checked against the literal and the constant: a change to kWindow or to the option's default
  // alone fails here.
  EXPECT_EQ(options.status.window, stat::kWindow);
  EXPECT_EQ(options.status.lsb_release.timeout, 3s);
  EXPECT_EQ(options.status.lsb_release.kill_wait, 1s);
}

TEST(AgentOptions, ThePageOffersOnlyItsOwnRefreshChoices) {
  const app::AgentOptions options;
  // Zero is a plain duration, not an empty optional like the unset waits of PushOptions below.
  EXPECT_EQ(options.page.quicker_refresh, 0ms);
}

TEST(PushOptions, DefaultsAreTheShippedWaits) {
  const app::PushOptions options;
  EXPECT_EQ(options.final_try, 5s);
  EXPECT_EQ(options.max_backoff, std::nullopt);  // ten intervals
  EXPECT_EQ(options.interval, std::nullopt);     // interval_seconds
  // These defaults are bare integers counted in seconds, not durations. With an interval of 15,
  // ten intervals come to 150 seconds, and a buffer of 3600 seconds spans 240 intervals.
  const app::RemoteWriteConf conf;
  EXPECT_EQ(conf.IntervalSeconds, 15);
  EXPECT_EQ(conf.BufferSeconds, 3600);
  EXPECT_EQ(conf.TimeoutSeconds, 30);
}

}  // namespace
}  // namespace orbisk::http
