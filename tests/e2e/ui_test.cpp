// The status page in a real browser: headless Chromium loads /ui from the running agent, takes
// the key, refreshes, and must show what /stat answered. Screenshots land in the build folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/support/browser.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/json_reader.hpp"
#include "e2e/support/quiet_etc.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

constexpr const char* kKey = "ui-test-key";
// The page's refreshes wait for the agent's answers: callers scale it.
constexpr auto kRefreshWait = 20s;

std::string Artifact(const std::string& name) {
  return std::string(ORBISK_TEST_ARTIFACTS) + "/" + name;
}

// The refresh choice below the page's own 1 s that the timeouts agent offers to the tests that
// wait for several refreshes: with the short window, a refresh every 300 ms or so.
constexpr const char* kQuickRefreshMs = "200";

// Which agent serves the page: the shipped one; the timeouts agent with a short sampling window
// (the page shows whatever /stat answered, which comes sooner), the page as built; or that agent
// with the quicker refresh choice as well.
enum class Waits { kShipped, kShort, kQuickRefresh };

// An agent with the page switched on, answering from the real machine (without lsb_release).
struct UiAgent {
  explicit UiAgent(const std::string& config, std::map<std::string, std::string> env = {},
                   Waits waits = Waits::kShort) {
    env.merge(etc.Env());
    Launch launch;
    if (waits != Waits::kShipped) {
      launch = Launch::Binary(TimeoutsAgentBinary());
      env.emplace("ORBISK_STATUS_WINDOW_MS", kShortStatusWindowMs);
    }
    if (waits == Waits::kQuickRefresh) env.emplace("ORBISK_UI_QUICKER_REFRESH_MS", kQuickRefreshMs);
    agent = Agent::StartOnFreePort({"-c", dir.Write("orbisk.yaml", config)}, env, launch);
    url = "http://127.0.0.1:" + std::to_string(agent->port()) + "/ui";
  }
  QuietEtc etc;
  testing::TempTree dir;
  std::unique_ptr<Agent> agent;
  std::string url;
};

// A browser with one tab, or the reason why there is none.
struct Session {
  Session() {
    browser = Browser::Start(error);
    if (!browser) return;
    tab = Tab::Open(*browser);
    if (!tab) {
      error = "cannot open a tab: " + browser->error();
      return;
    }
    // Violations of the page's Content-Security-Policy are collected where the test reads them.
    tab->AddInitScript(
        "window.__violations = [];"
        "document.addEventListener('securitypolicyviolation', (e) =>"
        "  window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));");
  }
  std::string error;
  std::unique_ptr<Browser> browser;
  std::unique_ptr<Tab> tab;
};

#define ASSERT_SESSION(s) ASSERT_TRUE((s).tab) << (s).error

// Submits the key form the way a person does: type, then Enter.
void EnterKey(Tab& tab, const std::string& key) {
  ASSERT_TRUE(tab.WaitUntil("!document.getElementById('login').hidden",
                            orbisk::testing::Scaled(kRefreshWait)));
  ASSERT_TRUE(tab.Evaluate("document.getElementById('key').focus()"));
  if (!key.empty()) {
    ASSERT_TRUE(tab.Type(key));
  }
  ASSERT_TRUE(tab.PressKey("Enter", 13));
}

// Chooses a refresh interval in the page's select, as a person does; the value it then holds.
std::string ChooseRefresh(Tab& tab, const std::string& ms) {
  std::optional<JsonValue> every = tab.Evaluate(
      "(() => { const every = document.getElementById('every'); every.value = '" + ms +
      "'; every.dispatchEvent(new Event('change', {bubbles: true})); return every.value; })()");
  return every ? every->String() : "(no answer)";
}

// Sets the page's refresh interval to the quicker choice its agent offers (Waits::kQuickRefresh;
// 2 s by default), for the tests that wait for several refreshes.
void RefreshQuickly(Tab& tab) {
  ASSERT_EQ(ChooseRefresh(tab, kQuickRefreshMs), kQuickRefreshMs)
      << "the select offers the quicker choice";
}

// Back to the page's own shortest choice, 1 s, so that screenshots show what a person sees.
void RefreshEverySecond(Tab& tab) { ASSERT_EQ(ChooseRefresh(tab, "1000"), "1000"); }

int Refreshes(Tab& tab) {
  std::optional<JsonValue> v =
      tab.Evaluate("Number(document.documentElement.dataset.refreshes || 0)");
  return v ? static_cast<int>(v->Number()) : -1;
}

// The finished /stat answers of the tab, in order, once there are at least `n` of them or
// `bound` has passed: the browser reports them on its pipe a moment after the page has them.
std::vector<std::string> StatAnswers(Tab& tab, std::size_t n, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<std::string> ids = tab.ResponsesEndingWith("/stat", 200);
  while (ids.size() < n && std::chrono::steady_clock::now() < deadline) {
    tab.browser().Pump(10ms);
    ids = tab.ResponsesEndingWith("/stat", 200);
  }
  return ids;
}

// ---- the page's number forms, written again here so that the test does not trust its code ----

struct Shown {
  double value = NAN;
  std::string unit;
};

// "12.3 GiB" -> {12.3, "GiB"}; "45.6%" -> {45.6, "%"}.
Shown ParseShown(const std::string& text) {
  static const std::regex kForm(R"(^(-?[0-9]+(?:\.[0-9])?) ?(%|[A-Za-z/]+)$)");
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) return {};
  return {std::stod(m[1]), m[2]};
}

// The largest unit in which the value is at least 1, one decimal above the base unit.
Shown InUnits(double n, double step, const std::vector<std::string>& units) {
  std::size_t i = 0;
  while (std::fabs(n) >= step && i + 1 < units.size()) {
    n /= step;
    ++i;
  }
  return {i == 0 ? std::round(n) : n, units[i]};
}
Shown Bytes(double n) { return InUnits(n, 1024, {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"}); }
Shown BitRate(double bytes_per_second) {
  return InUnits(bytes_per_second * 8, 1000, {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"});
}
Shown ByteRate(double bytes_per_second) {
  Shown s = Bytes(bytes_per_second);
  s.unit += "/s";
  return s;
}

// Rounding of a halfway digit may differ between the page and printf: one tenth either way.
// Base units (B, bit/s) are whole numbers; every other figure has one decimal.
void ExpectShown(const std::string& text, Shown expected, const std::string& what) {
  SCOPED_TRACE(what + ": \"" + text + "\"");
  Shown shown = ParseShown(text);
  EXPECT_EQ(shown.unit, expected.unit);
  EXPECT_NEAR(shown.value, expected.value, 0.051);
  bool whole = expected.unit == "B" || expected.unit == "B/s" || expected.unit == "bit/s";
  EXPECT_EQ(text.find('.') == std::string::npos, whole) << "decimals";
}

std::string Duration(double seconds) {
  long s = static_cast<long>(seconds);
  long d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  if (d) return std::to_string(d) + " d " + std::to_string(h) + " h " + std::to_string(m) + " min";
  if (h) return std::to_string(h) + " h " + std::to_string(m) + " min";
  if (m) return std::to_string(m) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s) + " s";
}

// What the page shows, read in one go together with the number of the refresh it shows.
constexpr const char* kSnapshot = R"JS((() => {
  const text = (e) => e ? e.textContent : null;
  const all = (s) => [...document.querySelectorAll(s)];
  return {
    refreshes: Number(document.documentElement.dataset.refreshes || 0),
    state: document.documentElement.dataset.state,
    host: text(document.getElementById('host')),
    uptime: text(document.getElementById('uptime')),
    cpuTotal: text(document.querySelector('#cpu-total .mval')),
    cpus: all('#cpus [data-cpu]').map((m) => ({
      label: text(m.querySelector('.mlabel')), value: text(m.querySelector('.mval')),
      bar: m.querySelector('[role=meter] .fill') !== null })),
    netRx: text(document.getElementById('net-rx')),
    netTx: text(document.getElementById('net-tx')),
    ifaces: all('#ifaces [data-iface]').map((r) => ({
      name: r.dataset.iface, rx: text(r.querySelector('.rx')), tx: text(r.querySelector('.tx')),
      total: text(r.querySelector('.tot')), spark: r.querySelector('svg') !== null })),
    mem: text(document.querySelector('#mem .mval')),
    rootfs: text(document.querySelector('#rootfs .mval')),
    mounts: all('#parts [data-mount]').map((m) => ({
      mount: m.dataset.mount, value: text(m.querySelector('.mval')), warn: m.classList.contains('warn') })),
  };
})())JS";

// The page's figures against the /stat answer it rendered last: the page asks once at a time,
// so its n-th refresh shows the n-th successful /stat response.
void ExpectPageShowsStat(Tab& tab, bool byte_rates) {
  std::optional<JsonValue> page;
  std::optional<JsonValue> answer;
  for (int attempt = 0; attempt < 5 && !answer; ++attempt) {
    page = tab.Evaluate(kSnapshot);
    ASSERT_TRUE(page) << tab.browser().error();
    std::size_t n = static_cast<std::size_t>((*page)["refreshes"].Number());
    std::vector<std::string> ids = StatAnswers(tab, n, 200ms);
    if (n == 0 || ids.size() < n) continue;
    std::optional<std::string> body = tab.ResponseBody(ids[n - 1]);
    if (body) answer = ParseJson(*body);
  }
  ASSERT_TRUE(answer) << "no /stat answer matches the page's refresh";
  const JsonValue& doc = (*answer)["data"];
  const JsonValue& p = *page;

  EXPECT_EQ(p["state"].String(), "live");
  EXPECT_EQ(p["host"].String(), doc["host"]["hostname"].String());
  EXPECT_EQ(p["uptime"].String(), Duration(doc["host"]["uptime"].Number()));

  const auto& single = doc["cpu"]["single"].Items();
  ASSERT_EQ(p["cpus"].Items().size(), single.size()) << "one bar per processor";
  ASSERT_GT(single.size(), 0u);
  for (std::size_t i = 0; i < single.size(); ++i) {
    const JsonValue& cpu = p["cpus"][i];
    EXPECT_EQ(cpu["label"].String(), "cpu" + std::to_string(i));
    EXPECT_TRUE(cpu["bar"].Bool());
    ExpectShown(cpu["value"].String(), {single[i].Number() * 100, "%"}, "cpu" + std::to_string(i));
  }
  ExpectShown(p["cpuTotal"].String(), {doc["cpu"]["multi"].Number() * 100, "%"}, "all processors");
  ExpectShown(p["mem"].String(), {doc["mem"]["virtual"]["usedPercent"].Number(), "%"}, "memory");

  auto rate = [&](double v) { return byte_rates ? ByteRate(v) : BitRate(v); };
  ExpectShown(p["netRx"].String(), rate(doc["net"]["delta"]["in"].Number()), "receive, all");
  ExpectShown(p["netTx"].String(), rate(doc["net"]["delta"]["out"].Number()), "send, all");
  const auto& devices = doc["net"]["devices"].Members();
  ASSERT_EQ(p["ifaces"].Items().size(), devices.size());
  bool saw_lo = false;
  std::size_t i = 0;
  for (const auto& [name, dev] : devices) {
    const JsonValue& row = p["ifaces"][i++];
    EXPECT_EQ(row["name"].String(), name);
    EXPECT_TRUE(row["spark"].Bool());
    saw_lo = saw_lo || name == "lo";
    ExpectShown(row["rx"].String(), rate(dev["delta"]["in"].Number()), name + " receive");
    ExpectShown(row["tx"].String(), rate(dev["delta"]["out"].Number()), name + " send");
    std::string total = row["total"].String();
    std::size_t slash = total.find(" / ");
    ASSERT_NE(slash, std::string::npos) << total;
    ExpectShown(total.substr(0, slash), Bytes(dev["total"]["in"].Number()), name + " received");
    ExpectShown(total.substr(slash + 3), Bytes(dev["total"]["out"].Number()), name + " sent");
  }
  EXPECT_TRUE(saw_lo) << "lo among the interfaces";

  double used = doc["disk"]["used"].Number(), free = doc["disk"]["free"].Number();
  ExpectShown(p["rootfs"].String(), {used / (used + free) * 100, "%"}, "root filesystem");
  const auto& disks = doc["disks"].Items();
  ASSERT_EQ(p["mounts"].Items().size(), disks.size());
  bool saw_root = false;
  for (std::size_t k = 0; k < disks.size(); ++k) {
    const JsonValue& shown = p["mounts"][k];
    const std::string& mount = disks[k]["mount"].String();
    EXPECT_EQ(shown["mount"].String(), mount);
    saw_root = saw_root || mount == "/";
    double percent = disks[k]["percent"].Number();
    ExpectShown(shown["value"].String(), {percent, "%"}, mount);
    EXPECT_EQ(shown["warn"].Bool(), percent > 90) << mount;
  }
  EXPECT_TRUE(saw_root) << "/ among the partitions";
}

// The charts as the page drew them, read in one go with the number of the refresh shown: each
// chart's peak label, the spans named, and where the receive line of all interfaces begins
// (x in 0..300 across the chart).
constexpr const char* kCharts = R"JS((() => {
  const text = (e) => e ? e.textContent : null;
  const lineStart = (p) => {
    const m = p && /^M(-?[0-9.]+) /.exec(p.getAttribute('d') || '');
    return m ? Number(m[1]) : -1;
  };
  return {
    refreshes: Number(document.documentElement.dataset.refreshes || 0),
    netPeak: text(document.querySelector('#net-spark .peak')),
    cpuPeak: text(document.querySelector('#cpu-spark .peak')),
    netWindow: text(document.getElementById('net-window')),
    cpuWindow: text(document.getElementById('cpu-window')),
    header: text(document.querySelector('#ifaces .sparkh')),
    netStart: lineStart(document.querySelector('#net-spark .s-rx.line')),
    ifaces: [...document.querySelectorAll('#ifaces [data-iface]')].map((r) => ({
      name: r.dataset.iface, peak: text(r.querySelector('.spark .peak')) })),
  };
})())JS";

// `text` without `prefix` and `suffix`, or a text that no figure reads as.
std::string Between(const std::string& text, const std::string& prefix,
                    const std::string& suffix = "") {
  if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + suffix.size() ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return "not \"" + prefix + "...\": " + text;
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// Every chart names its peak: the largest of the figures the page fetched (all of them, the
// page being younger than the five minutes its charts span), in the page's unit. The span is
// fixed and named, so a few seconds of samples take only the right-hand end of the width.
void ExpectChartsShowTheirScale(Tab& tab) {
  std::optional<JsonValue> page;
  std::vector<JsonValue> answers;
  for (int attempt = 0; attempt < 5 && answers.empty(); ++attempt) {
    page = tab.Evaluate(kCharts);
    ASSERT_TRUE(page) << tab.browser().error();
    const std::size_t n = static_cast<std::size_t>((*page)["refreshes"].Number());
    std::vector<std::string> ids = StatAnswers(tab, n, 200ms);
    if (n == 0 || ids.size() < n) continue;
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<std::string> body = tab.ResponseBody(ids[i]);
      std::optional<JsonValue> doc = body ? ParseJson(*body) : std::nullopt;
      if (!doc) break;
      answers.push_back((*doc)["data"]);
    }
    if (answers.size() != n) answers.clear();
  }
  ASSERT_FALSE(answers.empty()) << "no /stat answers match the page's refreshes";
  const JsonValue& p = *page;

  double net_peak = 0, cpu_peak = 0;
  std::map<std::string, double> iface_peaks;
  for (const JsonValue& doc : answers) {
    const JsonValue& delta = doc["net"]["delta"];
    net_peak = std::max({net_peak, delta["in"].Number(), delta["out"].Number()});
    cpu_peak = std::max(cpu_peak, doc["cpu"]["multi"].Number());
    for (const auto& [name, dev] : doc["net"]["devices"].Members()) {
      double& peak = iface_peaks[name];
      peak = std::max({peak, dev["delta"]["in"].Number(), dev["delta"]["out"].Number()});
    }
  }
  ExpectShown(Between(p["netPeak"].String(), "peak "), BitRate(net_peak), "all interfaces' peak");
  ExpectShown(Between(p["cpuPeak"].String(), "peak ", " · scale 100%"), {cpu_peak * 100, "%"},
              "processors' peak");
  ASSERT_EQ(p["ifaces"].Items().size(), iface_peaks.size());
  for (const JsonValue& row : p["ifaces"].Items()) {
    const std::string& name = row["name"].String();
    ExpectShown(Between(row["peak"].String(), "peak "), BitRate(iface_peaks[name]),
                name + "'s peak");
  }
  EXPECT_EQ(p["netWindow"].String(), "last 5 min");
  EXPECT_EQ(p["cpuWindow"].String(), "last 5 min");
  EXPECT_EQ(p["header"].String(), "Last 5 min");
  // At most a refresh interval and a few seconds of samples, out of 300 s across 300 units.
  EXPECT_GT(p["netStart"].Number(), 300.0 - 30) << "the samples are stretched across the chart";
  EXPECT_LE(p["netStart"].Number(), 300.0);
}

// True when the page fits the viewport's width (no horizontal scrolling).
bool FitsWidth(Tab& tab) {
  std::optional<JsonValue> fits =
      tab.Evaluate("document.documentElement.scrollWidth <= window.innerWidth");
  return fits && fits->Bool();
}

TEST(Ui, ShowsTheHostAsStatAnswers) {
  UiAgent ui(std::string("key: ") + kKey + "\nui: true\n", {}, Waits::kQuickRefresh);
  Session s;
  ASSERT_SESSION(s);
  Tab& tab = *s.tab;
  ASSERT_TRUE(tab.Resize(1280, 800, false));
  ASSERT_TRUE(tab.Navigate(ui.url));
  EnterKey(tab, kKey);
  RefreshQuickly(tab);
  ASSERT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 1",
                            orbisk::testing::Scaled(kRefreshWait)))
      << ui.agent->Stderr();
  ExpectPageShowsStat(tab, false);
  ASSERT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 3",
                            orbisk::testing::Scaled(kRefreshWait)));
  ExpectChartsShowTheirScale(tab);
  // This agent runs no network tests: their panels stay hidden.
  EXPECT_TRUE(tab.Evaluate("document.getElementById('mtr-card').hidden &&"
                           " document.getElementById('iperf-card').hidden")
                  ->Bool());

  // Rates in bytes: the unit toggle is a radio pair, moved with the arrow keys.
  ASSERT_TRUE(tab.Evaluate("document.querySelector('input[name=unit][value=bit]').focus()"));
  ASSERT_TRUE(tab.PressKey("ArrowRight", 39));
  ASSERT_TRUE(tab.WaitUntil("document.getElementById('net-rx').textContent.endsWith('B/s')",
                            orbisk::testing::Scaled(5s)));
  ExpectPageShowsStat(tab, true);

  // The key is kept for this tab only: session storage, never local storage or the address.
  std::optional<JsonValue> kept = tab.Evaluate(
      "[sessionStorage.getItem('orbisk.key'), JSON.stringify(Object.assign({}, localStorage)),"
      " location.href]");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)[0].String(), kKey);
  EXPECT_EQ((*kept)[1].String().find(kKey), std::string::npos);
  EXPECT_EQ((*kept)[2].String(), ui.url);

  // Reloading the tab goes on without asking again.
  int before = Refreshes(tab);
  ASSERT_TRUE(tab.Navigate(ui.url));
  ASSERT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 1",
                            orbisk::testing::Scaled(kRefreshWait)));
  EXPECT_TRUE(tab.Evaluate("document.getElementById('login').hidden")->Bool());
  EXPECT_GT(before, 0);
  // One more refresh, so that the screenshots show a line in each sparkline.
  ASSERT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 2",
                            orbisk::testing::Scaled(kRefreshWait)));

  // Phone to wide screen, light and dark: no horizontal scrolling; screenshots for people.
  RefreshEverySecond(tab);
  for (const char* scheme : {"light", "dark"}) {
    ASSERT_TRUE(tab.ColorScheme(scheme));
    for (auto [w, h, mobile] : {std::tuple{360, 740, true}, {390, 844, true}, {1280, 800, false}}) {
      SCOPED_TRACE(std::to_string(w) + " " + scheme);
      ASSERT_TRUE(tab.Resize(w, h, mobile));
      // The page is laid out again for the new viewport once the window has its width.
      ASSERT_TRUE(tab.WaitUntil("window.innerWidth === " + std::to_string(w) +
                                    " && window.innerHeight === " + std::to_string(h),
                                orbisk::testing::Scaled(5s)));
      EXPECT_TRUE(FitsWidth(tab));
      if (w == 360) continue;
      EXPECT_TRUE(tab.Screenshot(
          Artifact("ui-" + std::to_string(w) + "x" + std::to_string(h) + "-" + scheme + ".png")));
    }
  }

  // Nothing but the agent itself was asked for anything.
  std::string origin = "http://127.0.0.1:" + std::to_string(ui.agent->port()) + "/";
  std::vector<std::string> urls = tab.RequestedUrls();
  ASSERT_FALSE(urls.empty());
  for (const std::string& url : urls) EXPECT_EQ(url.rfind(origin, 0), 0u) << url;
  std::optional<JsonValue> violations = tab.Evaluate("window.__violations");
  ASSERT_TRUE(violations);
  EXPECT_TRUE(violations->Items().empty()) << violations->Items().size() << " violations";

  // The policy itself refuses another origin (a loopback one: nothing leaves the machine).
  tab.Evaluate("fetch('http://127.0.0.2:" + std::to_string(ui.agent->port()) +
               "/stat').catch(() => 0)");
  ASSERT_TRUE(tab.WaitUntil("window.__violations.length > 0", 5s));
  EXPECT_EQ(
      tab.Evaluate("window.__violations[0]")->String().rfind("connect-src http://127.0.0.2", 0),
      0u);
}

// The throughput test's chart, against a real iperf3 server on loopback: a rate axis from 0 to
// the peak, which its label names from the figures the WebSocket brought, and a time axis over
// the whole test.
TEST(Ui, TheThroughputChartHasAxesAndNamesItsPeak) {
  const int server_port = FreePort();
  Launch iperf = Launch::Binary("/usr/bin/iperf3");
  auto server = Agent::Start(
      {"-s", "-B", "127.0.0.1", "-p", std::to_string(server_port), "--forceflush"}, 0, {}, iperf);
  ASSERT_TRUE(server->WaitForStdout("Server listening on " + std::to_string(server_port),
                                    orbisk::testing::Scaled(10s)));
  UiAgent ui(std::string("key: ") + kKey + "\nui: true\nnetwork_tests: true\n");
  Session s;
  ASSERT_SESSION(s);
  Tab& tab = *s.tab;
  ASSERT_TRUE(tab.Resize(1280, 800, false));
  ASSERT_TRUE(tab.Navigate(ui.url));
  EnterKey(tab, kKey);
  ASSERT_TRUE(tab.WaitUntil("!document.getElementById('iperf-card').hidden",
                            orbisk::testing::Scaled(kRefreshWait)));
  ASSERT_TRUE(
      tab.Evaluate("(() => { const f = document.getElementById('iperf-form');"
                   " f.host.value = '127.0.0.1'; f.port.value = '" +
                   std::to_string(server_port) +
                   "'; f.time.value = '2';"
                   " document.getElementById('iperf-go').click(); return true; })()"));
  ASSERT_TRUE(tab.WaitUntil(
      "(document.querySelector('#iperf-out p') || {}).textContent?.startsWith('Done')",
      orbisk::testing::Scaled(30s)))
      << tab.Evaluate("document.getElementById('iperf-out').textContent")->String();
  // The browser reports the frames on its pipe: read on until the one with the result is in.
  auto result_frame_read = [&] {
    for (const JsonValue& event : tab.browser().events()) {
      if (event["method"].String() == "Network.webSocketFrameReceived" &&
          event["params"]["response"]["payloadData"].String().find("\"sum_sent\"") !=
              std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + orbisk::testing::Scaled(5s);
  while (!result_frame_read() && std::chrono::steady_clock::now() < deadline) {
    tab.browser().Pump(10ms);
  }

  double peak = 0;
  int intervals = 0;
  for (const JsonValue& event : tab.browser().events()) {
    if (event["method"].String() != "Network.webSocketFrameReceived") continue;
    std::optional<JsonValue> msg = ParseJson(event["params"]["response"]["payloadData"].String());
    if (!msg || !(*msg)["sum"].IsObject()) continue;
    peak = std::max(peak, (*msg)["sum"]["bits_per_second"].Number());
    ++intervals;
  }
  EXPECT_EQ(intervals, 2);
  std::optional<JsonValue> chart = tab.Evaluate(
      "(() => { const b = document.querySelector('#iperf-out .chartbox');"
      " return { peak: b.querySelector('.ytop').textContent,"
      " zero: b.querySelector('.ybottom').textContent,"
      " rate: b.querySelector('.ytitle').textContent,"
      " time: [...b.querySelectorAll('.xaxis span')].map((e) => e.textContent) }; })()");
  ASSERT_TRUE(chart);
  ExpectShown(Between((*chart)["peak"].String(), "peak "), BitRate(peak / 8), "the peak");
  EXPECT_EQ((*chart)["zero"].String(), "0");
  EXPECT_EQ((*chart)["rate"].String(), "rate");
  const auto& time = (*chart)["time"].Items();
  ASSERT_EQ(time.size(), 3u);
  EXPECT_EQ(time[0].String(), "0 s");
  EXPECT_EQ(time[1].String(), "time");
  EXPECT_EQ(time[2].String(), "2 s");
  ASSERT_TRUE(tab.Evaluate("document.getElementById('iperf-card').scrollIntoView() ?? true"));
  EXPECT_TRUE(tab.Screenshot(Artifact("ui-throughput-1280x800.png")));
}

// The key here is not ASCII: the page sends it as the UTF-8 bytes the configuration holds.
TEST(Ui, WrongKeyShowsTheAgentsMessageAndAsksAgain) {
  const std::string key = "s3cr\xc3\xa9t-\xe9\x8d\xb5";
  UiAgent ui("key: " + key + "\nui: true\n");
  Session s;
  ASSERT_SESSION(s);
  Tab& tab = *s.tab;
  ASSERT_TRUE(tab.Resize(390, 844, true));
  ASSERT_TRUE(tab.Navigate(ui.url));
  EnterKey(tab, "not-the-key");
  ASSERT_TRUE(tab.WaitUntil("document.getElementById('login-msg').textContent !== ''",
                            orbisk::testing::Scaled(kRefreshWait)));
  EXPECT_EQ(tab.Evaluate("document.getElementById('login-msg').textContent")->String(),
            "Api key Incorrect");
  EXPECT_TRUE(tab.Evaluate("document.getElementById('dash').hidden")->Bool());
  EXPECT_TRUE(tab.Evaluate("sessionStorage.getItem('orbisk.key') === null")->Bool());
  EXPECT_TRUE(tab.Evaluate("document.activeElement.id === 'key'")->Bool());
  EXPECT_TRUE(tab.Screenshot(Artifact("ui-wrong-key-390x844.png")));

  EnterKey(tab, key);
  EXPECT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 1",
                            orbisk::testing::Scaled(kRefreshWait)));
}

TEST(Ui, EmptyConfiguredKeyAcceptsAnEmptyKey) {
  UiAgent ui("ui: true\n");
  Session s;
  ASSERT_SESSION(s);
  Tab& tab = *s.tab;
  ASSERT_TRUE(tab.Navigate(ui.url));
  EnterKey(tab, "");
  EXPECT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 1",
                            orbisk::testing::Scaled(kRefreshWait)));
  EXPECT_EQ(tab.Evaluate("sessionStorage.getItem('orbisk.key')")->String(), "");
  // The page as built runs under the policy built with it: nothing was refused.
  std::optional<JsonValue> violations = tab.Evaluate("window.__violations");
  ASSERT_TRUE(violations);
  EXPECT_TRUE(violations->Items().empty()) << violations->Items().size() << " violations";
}

// A failed refresh shows the agent's error and keeps the last good figures, greyed out; the next
// good answer brings the page back. The proc root is a link to /proc that the test takes away.
TEST(Ui, FailedRefreshKeepsTheLastFiguresGreyedOut) {
  testing::TempTree roots;
  std::string proc = roots.path("proc");
  std::filesystem::create_directory_symlink("/proc", proc);
  UiAgent ui(std::string("key: ") + kKey + "\nui: true\n", {{"HOST_PROC", proc}},
             Waits::kQuickRefresh);
  Session s;
  ASSERT_SESSION(s);
  Tab& tab = *s.tab;
  ASSERT_TRUE(tab.Resize(1280, 800, false));
  ASSERT_TRUE(tab.Navigate(ui.url));
  EnterKey(tab, kKey);
  RefreshQuickly(tab);
  ASSERT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 1",
                            orbisk::testing::Scaled(kRefreshWait)));
  std::string host = tab.Evaluate("document.getElementById('host').textContent")->String();

  std::filesystem::remove(proc);
  std::filesystem::create_directory(proc);
  ASSERT_TRUE(tab.WaitUntil("document.documentElement.dataset.state === 'stale'",
                            orbisk::testing::Scaled(kRefreshWait)));
  std::string alert = tab.Evaluate("document.getElementById('alert').textContent")->String();
  // The agent's own message, as its answer gave it, with when the figures shown are from.
  EXPECT_EQ(alert.rfind("获取系统状态失败: open " + proc + "/", 0), 0u) << alert;
  EXPECT_NE(alert.find(": no such file or directory — showing the figures from "),
            std::string::npos)
      << alert;
  EXPECT_EQ(tab.Evaluate("document.getElementById('host').textContent")->String(), host);
  EXPECT_EQ(tab.Evaluate("getComputedStyle(document.querySelector('main')).opacity")->String(),
            "0.5");
  RefreshEverySecond(tab);
  EXPECT_TRUE(tab.Screenshot(Artifact("ui-failed-refresh-1280x800.png")));
  RefreshQuickly(tab);

  std::filesystem::remove(proc);
  std::filesystem::create_directory_symlink("/proc", proc);
  EXPECT_TRUE(tab.WaitUntil("document.documentElement.dataset.state === 'live'",
                            orbisk::testing::Scaled(kRefreshWait)));
  EXPECT_TRUE(tab.Evaluate("document.getElementById('alert').hidden")->Bool());
}

// An interface whose name holds a NUL, which no selector can name (CSS.escape turns it into
// U+FFFD): the page finds its row by the name itself, so each refresh updates that one row
// instead of adding another. The proc root is the real one but for net/dev.
TEST(Ui, AnInterfaceNameWithANulKeepsItsOneRow) {
  testing::TempTree roots;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name != "net") roots.Symlink(entry.path().string(), "proc/" + name);
  }
  const std::string counters =
      ":     100       1    0    0    0     0          0         0      100       1    0    0    "
      "0     0       0          0\n";
  roots.Write("proc/net/dev",
              "Inter-|   Receive                                                |  Transmit\n"
              " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
              "errs drop fifo colls carrier compressed\n"
              "    lo" +
                  counters + "  " + std::string("et\0h0", 5) + counters);
  UiAgent ui(std::string("key: ") + kKey + "\nui: true\n", {{"HOST_PROC", roots.path("proc")}},
             Waits::kQuickRefresh);
  Session s;
  ASSERT_SESSION(s);
  Tab& tab = *s.tab;
  ASSERT_TRUE(tab.Navigate(ui.url));
  EnterKey(tab, kKey);
  RefreshQuickly(tab);
  ASSERT_TRUE(tab.WaitUntil("Number(document.documentElement.dataset.refreshes) >= 3",
                            orbisk::testing::Scaled(kRefreshWait)))
      << ui.agent->Stderr();
  std::optional<JsonValue> rows = tab.Evaluate(
      "[...document.querySelectorAll('#ifaces [data-iface]')].map((r) => r.dataset.iface)");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->Items().size(), 2u);
  EXPECT_EQ((*rows)[std::size_t{0}].String(), std::string("et\0h0", 5));  // in the document's order
  EXPECT_EQ((*rows)[std::size_t{1}].String(), "lo");
}

// ---- the route itself, over plain HTTP ----

std::string WithoutDate(const std::string& raw) {
  return std::regex_replace(raw, std::regex("\r\nDate: [^\r]*"), "");
}

TEST(UiRoute, ServedWithoutTheKeyWithItsPolicy) {
  UiAgent ui(std::string("key: ") + kKey + "\nui: true\n", {}, Waits::kShipped);
  HttpResponse page = Get(ui.agent->port(), "/ui");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
  std::string policy = page.Header("Content-Security-Policy");
  for (const char* part : {"default-src 'none'", "connect-src 'self'", "script-src 'sha256-",
                           "style-src 'sha256-", "frame-ancestors 'none'"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
  }
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  EXPECT_EQ(page.body.rfind("<!doctype html>", 0), 0u);
  EXPECT_LT(page.body.size(), 60u * 1024);
  EXPECT_NE(page.body.find("data-network-tests=\"\""), std::string::npos);
  // No key check runs for the page, so no key-check line is printed.
  EXPECT_EQ(ui.agent->Stdout().find("密钥"), std::string::npos);

  HttpResponse moved = Get(ui.agent->port(), "/ui/");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("Location"), "/ui");
}

TEST(UiRoute, WithoutTheSwitchThePathIsUnknown) {
  for (const char* config :
       {"key: k\n", "key: k\nui: false\n", "key: k\nui:\n", "key: k\nui: ~\n"}) {
    SCOPED_TRACE(config);
    UiAgent ui(config, {}, Waits::kShipped);
    HttpResponse page = Get(ui.agent->port(), "/ui");
    HttpResponse other = Get(ui.agent->port(), "/uj");
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.body, "404 page not found");
    EXPECT_EQ(WithoutDate(page.raw), WithoutDate(other.raw));
  }
}

}  // namespace
}  // namespace orbisk::e2e
