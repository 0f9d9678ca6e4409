// /metrics, switched on by `metrics: true`: its key check, its text read by the real parsers of
// promtool and Prometheus, and a Prometheus server scraping the agent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using orbisk::testing::TempTree;

// This text must not turn up in anything else the agent prints: the key test below takes an
// occurrence in its standard output as the key having been shown.
constexpr char kKey[] = "metrics-key";
constexpr char kPromtool[] = "/usr/bin/promtool";
constexpr char kPrometheus[] = "/usr/bin/prometheus";
// Compared as a whole string, so the order of the parameters and the blanks between them count
// too.
constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The response without its Date line, which differs from one second to the next.
std::string WithoutDate(const std::string& raw) {
  // The class stops at the carriage return, so a match takes one header line together with its
  // line end and leaves the lines around it joined as they were.
  return std::regex_replace(raw, std::regex("Date: [^\r]*\r\n"), "");
}

// The file name is the same on each call. Tests that loop over cases with one tree hold the agent
// in the loop body, so the previous agent is gone before the next configuration is written.
std::unique_ptr<Agent> StartWithConfig(const TempTree& tree, const std::string& config,
                                       const std::map<std::string, std::string>& env = {}) {
  return Agent::StartOnFreePort({"-c", tree.Write("orbisk.yaml", config)}, env);
}

// The value of the one series line that starts with `series` followed by a blank.
std::string SeriesValue(const std::string& body, const std::string& series) {
  // The blank ends the name, so asking for node_load1 does not find node_load15.
  const std::string start = series + " ";
  // A series counts only at the start of a line. The first line has no line feed before it and
  // needs its own check.
  std::size_t at = body.starts_with(start) ? 0 : body.find("\n" + start);
  if (at == std::string::npos) return "<absent>";
  // A match further in begins at the line feed, which is stepped over here.
  if (at != 0) ++at;
  const std::size_t end = body.find('\n', at);
  // The value comes back as text, not as a number. With "node_load15 0.59\n" at the start of the
  // body, the name and blank take 12 characters and the line feed is at 16, which leaves 4
  // characters: "0.59". If the last line has no line feed, end is npos and substr stops at the end
  // of the body.
  return body.substr(at + start.size(), end - at - start.size());
}

TEST(Metrics, OffAnswersTheUsual404) {
  TempTree tree;
  const struct {
    const char* name;
    const char* config;  // nullptr: no configuration file
  } cases[] = {
      {"no configuration file", nullptr},
      {"key absent", "key: k\n"},
      {"false", "metrics: false\n"},
      {"no value", "metrics:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null config starts the agent with no -c argument at all, which is a different case from a
    // file that lacks the key.
    auto agent = c.config ? StartWithConfig(tree, c.config) : Agent::StartOnFreePort();
    // The key goes both ways, in the header and in the query, so that in the case that configures
    // "k" a 404 cannot be put down to a wrong key.
    HttpResponse metrics = Get(agent->port(), "/metrics?key=k", {{"Key", "k"}});
    HttpResponse other = Get(agent->port(), "/no-such-route?key=k", {{"Key", "k"}});
    EXPECT_EQ(metrics.status, 404);
    EXPECT_EQ(metrics.body, "404 page not found");
    // The raw responses cover the status line and the headers as well: with metrics off, the path
    // must look like one that has no route.
    EXPECT_EQ(WithoutDate(metrics.raw), WithoutDate(other.raw));
    // These characters open the log line of the metrics key check (see the next test), so their
    // absence shows that the check did not run.
    EXPECT_EQ(agent->Stdout().find("指标"), std::string::npos) << agent->Stdout();
  }
}

TEST(Metrics, TheKeyIsCheckedWithItsOwnLine) {
  TempTree tree;
  auto agent = StartWithConfig(tree, std::string("metrics: true\nkey: ") + kKey + "\n");
  const struct {
    const char* name;
    std::string target;
    Headers headers;
    int status;
    // The line feed is part of the expected text, so nothing may follow the last bracket on the
    // line.
    const char* line;
  } cases[] = {
      {"no key", "/metrics", {}, 500, "指标请求密钥: [], 查询密钥: [], 配置密钥: [******]\n"},
      {"wrong key",
       "/metrics?key=nope",
       {},
       500,
       "指标请求密钥: [], 查询密钥: [******], 配置密钥: [******]\n"},
      {"header",
       "/metrics",
       {{"Key", kKey}},
       200,
       "指标请求密钥: [******], 查询密钥: [], 配置密钥: [******]\n"},
      {"query, as a scrape configuration's params send it",
       std::string("/metrics?key=") + kKey,
       {},
       200,
       "指标请求密钥: [], 查询密钥: [******], 配置密钥: [******]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wrong key and the right key in the query log the same line, since both are masked. The
    // last case therefore starts from a count of 1 and must reach 2; merely finding the line would
    // prove nothing there.
    const std::size_t lines_before = Count(agent->Stdout(), c.line);
    HttpResponse res = Get(agent->port(), c.target, c.headers);
    EXPECT_EQ(res.status, c.status);
    if (c.status == 500) {
      EXPECT_EQ(res.body, "{\"data\":\"Api key Incorrect\",\"success\":false}");
    } else {
      EXPECT_EQ(res.Header("Content-Type"), kContentType);
      EXPECT_TRUE(res.body.starts_with("# HELP node_cpu_seconds_total ")) << res.body;
      EXPECT_TRUE(res.body.ends_with("\n"));
      EXPECT_NE(SeriesValue(res.body, "orbisk_scrape_duration_seconds"), "<absent>");
    }
    // The output is read apart from the response and may arrive after it, hence the wait. The
    // exact count that follows catches a line logged twice.
    EXPECT_TRUE(agent->WaitForStdoutCount(c.line, lines_before + 1));
    EXPECT_EQ(Count(agent->Stdout(), c.line), lines_before + 1);
  }
  // Checked once after the loop, over the output of all four requests, two of which carried the
  // real key.
  EXPECT_EQ(agent->Stdout().find(kKey), std::string::npos);
}

TEST(Metrics, FiguresComeFromTheHostRoots) {
  TempTree tree;
  const std::string fixture = std::string(ORBISK_FIXTURES_DIR) + "/metrics-small";
  auto agent = StartWithConfig(tree, "metrics: true\n",
                               {{"HOST_PROC", fixture + "/proc"}, {"HOST_ETC", fixture + "/etc"}});
  HttpResponse res = Get(agent->port(), "/metrics");
  ASSERT_EQ(res.status, 200) << res.raw;
  // The kernel counts processor time in ticks, so the tick rate decides the seconds: at 100 per
  // second, 2 ticks give the 0.02 expected below, while at 250 they would give 0.008.
  const long ticks = ::sysconf(_SC_CLK_TCK);
  ASSERT_EQ(ticks, 100) << "the expected seconds below assume 100 ticks per second";
  const struct {
    const char* series;
    const char* value;
  } cases[] = {
      {"node_cpu_seconds_total{cpu=\"1\",mode=\"user\"}", "12"},
      {"node_cpu_seconds_total{cpu=\"2\",mode=\"user\"}", "<absent>"},
      {"node_cpu_guest_seconds_total{cpu=\"0\",mode=\"nice\"}", "0.02"},
      {"node_memory_MemTotal_bytes", "4125581312"},
      {"node_memory_Active_file_bytes", "549138432"},
      {"node_network_receive_bytes_total{device=\"eth0\"}", "1287650123"},
      {"node_network_transmit_fifo_total{device=\"eth0\"}", "5"},
      {"node_network_receive_bytes_total{device=\"lo\"}", "<absent>"},  // as the exporter
      {"node_network_receive_multicast_total{device=\"eth0\"}", "2204"},
      {"node_context_switches_total", "1990473"},
      {"node_procs_running", "3"},
      {"node_load15", "0.59"},
      {"node_os_info{id=\"debian\",version_id=\"12\",name=\"Debian GNU/Linux\"}", "1"},
      {"node_filesystem_device_error{device=\"/dev/vda\",fstype=\"ext4\",mountpoint=\"/\"}", "0"},
      {"node_scrape_collector_success{collector=\"loadavg\"}", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.series);
    // Compared as text, so the number format is tested too: 4125581312 written as 4.125581312e+09
    // would fail.
    EXPECT_EQ(SeriesValue(res.body, c.series), c.value);
  }
  // Without remote_write nothing reports a push.
  EXPECT_EQ(res.body.find("orbisk_remote_write_"), std::string::npos);
}

// promtool's findings, one per line, less those it makes of the host exporter's own output too:
// the kernel's field names in node_memory_* and node_netstat_* keep their capitals, and the
// entropy figures are counted in bits.
std::vector<std::string> PromtoolFindings(const std::string& text) {
  TempTree tree;
  RunResult run =
      RunProgram(kPromtool, {"check", "metrics"}, tree.Write("metrics.txt", text), Scaled(30s));
  std::vector<std::string> findings;
  // promtool ends with 3 when it only has style remarks, and those are judged line by line below.
  // Another status, as for text it cannot parse, becomes a finding itself, so it shows even if
  // nothing was printed.
  if (run.status != 0 && run.status != 3)
    findings.push_back("exit status " + std::to_string(run.status));
  // The pattern has to match a whole line. A remark on another family, or a different remark on
  // one of these, stays in the findings.
  const std::regex kernel_name(
      "node_(memory|netstat)_[A-Za-z0-9_]+ metric names should be written in "
      "'snake_case' not 'camelCase'|"
      "node_entropy_(available|pool_size)_bits use base unit \"bytes\" instead of \"bits\"");
  std::size_t start = 0;
  const std::string out = run.out + run.err;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && !std::regex_match(line, kernel_name)) findings.push_back(line);
  }
  return findings;
}

TEST(Metrics, PromtoolFindsNothingButTheKernelFieldNames) {
  ASSERT_EQ(::access(kPromtool, X_OK), 0) << "scripts/install-deps installs promtool (prometheus)";
  // Holds the made-up proc tree as well as the configuration. In its second device name the raw
  // bytes and the "0" are separate literals because a hex escape takes in each hex digit that
  // follows: "\xfe0" would be one escape that is too large for a char.
  TempTree tree;
  const std::string fixture = std::string(ORBISK_FIXTURES_DIR) + "/metrics-small";
  // Interface names and mount points with blanks, quotes, backslashes, a line feed and bytes
  // that are not UTF-8; the mount points do not exist here, so they come as device errors.
  tree.Write("odd/proc/net/dev",
             "Inter-|   Receive |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
             "we\"ird\\x: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
             "\xff\xfe"
             "0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  // The kernel writes special bytes in mountinfo as three octal digits: \040 is a blank, \134 a
  // backslash, \012 a line feed and \377 the byte 0xFF. The agent has to decode these before it
  // escapes the text anew for the exposition.
  tree.Write("odd/proc/1/mountinfo",
             "27 1 8:1 / /srv/my\\040disk rw - ext4 /dev/sda1 rw\n"
             "28 1 8:2 / /srv/back\\134slash rw - xfs /dev/sda2 rw\n"
             "29 1 8:4 / /srv/\"quoted\" rw - xfs /dev/sda4 rw\n"
             "30 1 8:3 / /srv/line\\012feed\\377 rw - ext4 /dev/sda3 rw\n");
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"this machine", {}},
      {"the fixture tree", {{"HOST_PROC", fixture + "/proc"}, {"HOST_ETC", fixture + "/etc"}}},
      {"odd names", {{"HOST_PROC", tree.path("odd/proc")}}},
  };
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    auto agent = StartWithConfig(tree, "metrics: true\n", env);
    HttpResponse res = Get(agent->port(), "/metrics");
    ASSERT_EQ(res.status, 200) << res.raw;
    // Comparing with an empty vector, rather than asking for empty(), makes a failure print the
    // findings.
    EXPECT_EQ(PromtoolFindings(res.body), std::vector<std::string>{}) << res.body;
    if (std::string(name) == "odd names") {
      // The name we"ird\x must come out with its quote and its backslash each behind a backslash.
      // In the mount point below, the line feed becomes a backslash and an n, since a raw one
      // would split the series line, and the byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8.
      EXPECT_NE(res.body.find("{device=\"we\\\"ird\\\\x\"}"), std::string::npos) << res.body;
      EXPECT_NE(res.body.find("mountpoint=\"/srv/line\\nfeed\xEF\xBF\xBD\"} 1\n"),
                std::string::npos)
          << res.body;
    }
  }
}

// One answer of Prometheus's query API: the values of its result vector, in order.
std::vector<double> QueryValues(int port, const std::string& query) {
  std::string target = "/api/v1/query?query=";
  // The unsigned type matters: a negative char is not a valid argument for isalnum and would give
  // a wrong index after the shift.
  for (unsigned char c : query) {
    if (std::isalnum(c) || c == '_') {
      target += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      target += '%';
      // The high four bits come first: "[" is 0x5B and becomes %5B.
      target += kHex[c >> 4];
      target += kHex[c & 15];
    }
  }
  HttpResponse res = Get(port, target, {}, Scaled(5s));
  std::vector<double> values;
  // A failed query and one without data both give an empty vector, so a caller that polls can
  // treat either as "not yet".
  if (res.status != 200 || res.body.find("\"status\":\"success\"") == std::string::npos) {
    return values;
  }
  // Each sample is a pair of a bare timestamp and a quoted value, and only the value is captured.
  // Being text, it may also be NaN or +Inf, which strtod reads.
  static const std::regex kValue("\"value\":\\[[0-9.e+]+,\"([^\"]*)\"\\]");
  for (std::sregex_iterator it(res.body.begin(), res.body.end(), kValue), end; it != end; ++it) {
    values.push_back(std::strtod((*it)[1].str().c_str(), nullptr));
  }
  return values;
}

TEST(Metrics, PrometheusScrapesTheAgentWithTheKeyAsAParameter) {
  ASSERT_EQ(::access(kPrometheus, X_OK), 0) << "scripts/install-deps installs prometheus";
  TempTree tree;
  auto agent = StartWithConfig(tree, std::string("metrics: true\nkey: ") + kKey + "\n");
  // Scrapes every tenth of a second (slower for a sanitizer build, whose scrapes take longer).
  const std::string interval = std::to_string(Scaled(100ms).count()) + "ms";
  const std::string range = "[" + std::to_string(5 * Scaled(100ms).count()) + "ms]";
  // Prometheus refuses a scrape timeout longer than the interval, so the two are set to the same
  // figure. The entry under params makes it request /metrics?key=metrics-key.
  const std::string config = tree.Write("prometheus.yml",
                                        "global:\n"
                                        "  scrape_interval: " +
                                            interval +
                                            "\n"
                                            "  scrape_timeout: " +
                                            interval +
                                            "\n"
                                            "scrape_configs:\n"
                                            "  - job_name: orbisk\n"
                                            "    params:\n"
                                            "      key: ['" +
                                            std::string(kKey) +
                                            "']\n"
                                            "    static_configs:\n"
                                            "      - targets: ['127.0.0.1:" +
                                            std::to_string(agent->port()) + "']\n");
  const int port = FreePort();
  auto prometheus =
      Agent::Start({"--config.file=" + config, "--storage.tsdb.path=" + tree.path("data"),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
                   port, {}, Launch::Binary(kPrometheus));

  // A rate over five intervals is a fair one once scrapes fill its whole range: wait for five,
  // bounded.
  const auto deadline = std::chrono::steady_clock::now() + Scaled(30s);
  // Declared outside the loop because the last answers are still needed after it.
  std::vector<double> up, scrapes, rates, sizes;
  while (std::chrono::steady_clock::now() < deadline) {
    up = QueryValues(port, "up{job=\"orbisk\"}");
    scrapes = QueryValues(port, "count_over_time(up{job=\"orbisk\"}" + range + ")");
    // The sample of up is 1 after a good scrape and 0 after a failed one, and count_over_time
    // counts both, so the two conditions are needed together. Running out of time does not fail
    // here; the assertion on up after the loop does that.
    if (up == std::vector<double>{1} && !scrapes.empty() && scrapes[0] >= 5) break;
    std::this_thread::sleep_for(20ms);
  }
  rates = QueryValues(port, "rate(node_cpu_seconds_total" + range + ")");
  sizes = QueryValues(port, "node_filesystem_size_bytes");
  ASSERT_EQ(up, std::vector<double>{1}) << prometheus->Stderr();
  // Every processor has 8 modes; each mode's rate is a share of one processor's second.
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A remainder would mean that some processor lacks a mode. It also makes the divisions by 8
  // below exact.
  EXPECT_EQ(rates.size() % 8, 0u);
  EXPECT_GE(rates.size(), 8u);
  EXPECT_LE(rates.size(), 8u * static_cast<std::size_t>(processors));
  // With 4 processors there are 32 rates whose sum should be near 4, and the bounds below accept
  // what lies between 2 and 6.
  double total = 0;
  for (double r : rates) {
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 1.1);
    total += r;
  }
  // All modes together account for the wall time of every processor, within scrape jitter.
  EXPECT_GT(total, 0.5 * static_cast<double>(rates.size() / 8));
  EXPECT_LT(total, 1.5 * static_cast<double>(rates.size() / 8));
  // Without this, an empty answer would pass the loop below unseen.
  ASSERT_FALSE(sizes.empty());
  for (double s : sizes) EXPECT_GT(s, 0);
  // The key arrived as a query parameter, so the second bracket is the masked one and the header's
  // is empty.
  EXPECT_NE(agent->Stdout().find("指标请求密钥: [], 查询密钥: [******], 配置密钥: [******]\n"),
            std::string::npos);
}

// A textfile folder that is not there stops the start before anything is printed or listened
// on: a typo is seen at once, not as a lasting scrape error.
TEST(Metrics, AMissingTextfileFolderStopsTheStart) {
  TempTree tree;
  const std::string missing = tree.path("no-such-folder");
  // The qualifier is needed: inside a TEST body a plain Run would name the member function of
  // testing::Test.
  RunResult run = e2e::Run(
      {"-c", tree.Write("orbisk.yaml", "metrics: true\nmetrics_textfile_dir: " + missing + "\n")});
  EXPECT_EQ(run.status, 2);
  // The empty output shows that the folder is checked before the agent prints its first line.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "metrics_textfile_dir " + missing + ": no such file or directory\n");
}

}  // namespace
}  // namespace orbisk::e2e
