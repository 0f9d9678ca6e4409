/*
 * Pins down, byte for byte, the metrics text that TextWriter, AppendHelpText and AppendValue
 * append to a string. Most tests hand the writer a string, name a family with Family, add samples
 * with Series or SuffixedSeries, then compare the result with the full text wanted. The writer
 * carries state from call to call: the current family, whether its header is out, and which
 * families and series it has met. So Family has to come before its samples, and a refused sample
 * shows up only as an absent line.
 */
#include "metrics/text_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using orbisk::metrics::AppendHelpText;
using orbisk::metrics::AppendValue;
using orbisk::metrics::TextWriter;
using orbisk::stat::metrics::MetricType;

TEST(MetricsTextFormat, LabelValuesOfOddNamesAreEscaped) {
  const struct {
    const char* name;
    // Raw bytes go in here, and label is the text wanted between the quotes; C++ escaping comes on
    // top of the format's own. In the "all three" case the value is three bytes (backslash, quote,
    // line feed) and the label six, as each of them turns into a backslash plus one character.
    std::string value;
    std::string label;
  } cases[] = {
      {"plain", "eth0", "eth0"},
      {"space", "/mnt/my disk", "/mnt/my disk"},
      {"double quote", "/mnt/\"quoted\"", "/mnt/\\\"quoted\\\""},
      {"backslash", "/mnt/back\\slash", "/mnt/back\\\\slash"},
      {"line feed", "/mnt/a\nb", "/mnt/a\\nb"},
      {"all three at the ends", "\\\"\n", "\\\\\\\"\\n"},
      {"tab and carriage return stay", "a\tb\rc", "a\tb\rc"},
      {"UTF-8 stays", "/mnt/数据", "/mnt/数据"},
      {"invalid UTF-8 becomes U+FFFD per byte", "x\xff\xfey", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"truncated sequence", "\xE6\x95", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh string and writer per case: with one writer for all, the family name would count as
    // used again from the second case on and its series would be dropped.
    std::string out;
    TextWriter writer(out);
    writer.Family("node_network_receive_bytes_total", "Received bytes.", MetricType::kCounter);
    writer.Series({{"device", c.value}}, std::uint64_t{7});
    EXPECT_EQ(out,
              "# HELP node_network_receive_bytes_total Received bytes.\n"
              "# TYPE node_network_receive_bytes_total counter\n"
              "node_network_receive_bytes_total{device=\"" +
                  c.label + "\"} 7\n");
  }
}

TEST(MetricsTextFormat, HelpEscapesBackslashAndLineFeedButNotQuotes) {
  std::string out;
  // A HELP text runs unquoted to the end of its line, so a quote is plain text. Only a line feed
  // could end it early, and only the backslash that escapes it needs doubling.
  AppendHelpText(out, "a \"b\" c\\d\ne");
  EXPECT_EQ(out, "a \"b\" c\\\\d\\ne");
}

TEST(MetricsTextFormat, ValuesAreSpelledAsTheFormatWants) {
  const struct {
    // These texts rule out printf's defaults: %g would give 1.5e-07 for the small value and cut
    // 123456.789 to 123457.
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {1.5e-7, "1.5e-7"},
      {1e21, "1e+21"},
      {123456.789, "123456.789"},
      {-2.25, "-2.25"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    AppendValue(out, c.value);
    EXPECT_EQ(out, c.text);
  }

  std::string out;
  TextWriter writer(out);
  writer.Family("c", "h", MetricType::kCounter);
  // 2^64 - 1 has no exact double; the nearest one is 2^64, which ends in 616. The wanted 615 shows
  // that integers are not sent through a double.
  writer.Series({}, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "# HELP c h\n# TYPE c counter\nc 18446744073709551615\n");
}

TEST(MetricsTextFormat, HelpAndTypeComeOnceBeforeTheFirstSeriesOfAFamily) {
  std::string out;
  TextWriter writer(out);
  writer.Family("node_load1", "1m load average.", MetricType::kGauge);
  writer.Series({}, 0.5);
  writer.Family("node_filesystem_size_bytes", "Filesystem size in bytes.", MetricType::kGauge);
  // No series: the family leaves no line.
  writer.Family("node_cpu_seconds_total", "Seconds the CPUs spent in each mode.",
                MetricType::kCounter);
  writer.Series({{"cpu", "0"}, {"mode", "user"}}, 10.5);
  // Same family, other labels: no second header, and 20.0 is written as 20.
  writer.Series({{"cpu", "0"}, {"mode", "idle"}}, 20.0);
  EXPECT_EQ(out,
            "# HELP node_load1 1m load average.\n"
            "# TYPE node_load1 gauge\n"
            "node_load1 0.5\n"
            "# HELP node_cpu_seconds_total Seconds the CPUs spent in each mode.\n"
            "# TYPE node_cpu_seconds_total counter\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"user\"} 10.5\n"
            "node_cpu_seconds_total{cpu=\"0\",mode=\"idle\"} 20\n");
}

TEST(MetricsTextFormat, NoDuplicateSeries) {
  std::string out;
  TextWriter writer(out);
  writer.Series({}, 1.0);  // before any family: nowhere to go
  writer.Family("node_filesystem_avail_bytes", "h", MetricType::kGauge);
  // The same mount point stacked twice, and two byte strings that read as the same text.
  writer.Series({{"mountpoint", "/mnt"}}, std::uint64_t{1});
  writer.Series({{"mountpoint", "/data"}}, std::uint64_t{2});
  // Same labels as the first series: its value 1 stays, and 3 is dropped rather than written over
  // it.
  writer.Series({{"mountpoint", "/mnt"}}, std::uint64_t{3});
  writer.Series({{"mountpoint", "\xff"}}, std::uint64_t{4});
  // Neither byte is valid UTF-8, so both labels are written as U+FFFD. Duplicates have to be
  // judged by the written text, not by the bytes passed in, or two equal lines would come out.
  writer.Series({{"mountpoint", "\xfe"}}, std::uint64_t{5});
  // Equal labels in another family are another series.
  writer.Family("node_filesystem_size_bytes", "h", MetricType::kGauge);
  writer.Series({{"mountpoint", "/mnt"}}, std::uint64_t{6});
  // A family name used again would split its lines: its series are dropped.
  writer.Family("node_filesystem_avail_bytes", "h", MetricType::kGauge);
  writer.Series({{"mountpoint", "/other"}}, std::uint64_t{7});
  EXPECT_EQ(out,
            "# HELP node_filesystem_avail_bytes h\n"
            "# TYPE node_filesystem_avail_bytes gauge\n"
            "node_filesystem_avail_bytes{mountpoint=\"/mnt\"} 1\n"
            "node_filesystem_avail_bytes{mountpoint=\"/data\"} 2\n"
            "node_filesystem_avail_bytes{mountpoint=\"\xEF\xBF\xBD\"} 4\n"
            "# HELP node_filesystem_size_bytes h\n"
            "# TYPE node_filesystem_size_bytes gauge\n"
            "node_filesystem_size_bytes{mountpoint=\"/mnt\"} 6\n");
}

TEST(MetricsTextFormat, ManySeriesOfOneFamilyStayDistinct) {
  std::string out;
  TextWriter writer(out);
  writer.Family("node_cpu_seconds_total", "h", MetricType::kCounter);
  // The second round repeats all 300 label sets, so of 600 calls only the first 300 may add a
  // line; HELP and TYPE make it 302.
  for (int round = 0; round < 2; ++round) {
    for (int cpu = 0; cpu < 300; ++cpu) {
      writer.Series({{"cpu", std::to_string(cpu)}, {"mode", "user"}}, std::uint64_t(cpu));
    }
  }
  std::size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 2u + 300u);
}

// The families of the textfile directory bring their own types: a summary's and a histogram's
// samples take the family's name with their suffix, and a repeated one is dropped like any
// series.
TEST(MetricsTextFormat, SummariesAndHistogramsTakeTheirSuffixes) {
  std::string out;
  TextWriter writer(out);
  writer.Family("probe_latency_seconds", "Latency.", MetricType::kSummary);
  writer.Series({{"quantile", "0.5"}}, 0.012);
  writer.SuffixedSeries("_sum", {}, 3.2);
  writer.SuffixedSeries("_count", {}, 211);
  // The suffix is part of a series' identity: _sum and _count both have no labels and both stay,
  // but this second _count repeats the first, so 212 is dropped.
  writer.SuffixedSeries("_count", {}, 212);
  writer.Family("backup_duration_seconds", "Duration.", MetricType::kHistogram);
  const orbisk::stat::metrics::Label inf[] = {{"job", "a"}, {"le", "+Inf"}};
  writer.SuffixedSeries("_bucket", inf, 5);
  writer.SuffixedSeries("_bucket", inf, 6);
  writer.SuffixedSeries("_sum", {}, 1234.5);
  EXPECT_EQ(out,
            "# HELP probe_latency_seconds Latency.\n"
            "# TYPE probe_latency_seconds summary\n"
            "probe_latency_seconds{quantile=\"0.5\"} 0.012\n"
            "probe_latency_seconds_sum 3.2\n"
            "probe_latency_seconds_count 211\n"
            "# HELP backup_duration_seconds Duration.\n"
            "# TYPE backup_duration_seconds histogram\n"
            "backup_duration_seconds_bucket{job=\"a\",le=\"+Inf\"} 5\n"
            "backup_duration_seconds_sum 1234.5\n");
}

}  // namespace
