// A sampling for the push: the families /metrics shows, written by the same collectors, as the
// series a receiver takes, with the labels that say who pushed them; and the push's own report.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "metrics/text_format.hpp"
#include "remote_write/push_families.hpp"
#include "remote_write/series_sink.hpp"
#include "stat/metrics/collectors.hpp"
#include "support/host_roots.hpp"
#include "support/scoped_env.hpp"

namespace orbisk::remote_write {
namespace {

using stat::metrics::MetricType;
using testing::FixturePath;
using testing::RootsBelow;

stat::Sources FixtureSources() {
  probes::disk::UsageStat usage;
  usage.Total = 10737418240;
  usage.Used = 4294967296;
  usage.Free = 5905580032;
  const Result<probes::disk::UsageStat> result{usage, {}};
  return {RootsBelow(FixturePath("exporter-small")), [result](const std::vector<std::string>& p) {
            return std::vector<Result<probes::disk::UsageStat>>(p.size(), result);
          }};
}

// The series of each family in a text exposition.
std::map<std::string, int> SeriesPerFamily(const std::string& text) {
  std::map<std::string, int> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    ++out[line.substr(0, line.find_first_of("{ "))];
  }
  return out;
}

std::string LabelsText(const Labels& labels) {
  std::string out;
  for (const Label& l : labels.items()) out += l.name + "=" + l.value + ",";
  return out;
}

TEST(RemoteWriteSampling, TheSeriesOfTheScrapeWithWhoPushedThem) {
  const stat::Sources sources = FixtureSources();
  const stat::metrics::ScrapeOptions options{{"diskstats"}, ""};
  std::string text;
  {
    metrics::TextWriter writer(text);
    stat::metrics::AppendScrape(writer, sources, options);
  }
  SeriesSink sink({{"instance", "box-1"}, {"job", "orbisk"}, {"site", ""}});
  stat::metrics::AppendScrape(sink, sources, options);
  const std::vector<SeriesValue> values = sink.Take();

  std::map<std::string, int> pushed;
  for (const SeriesValue& v : values) {
    ++pushed[std::string(v.labels.metric_name())];
    const std::string labels = LabelsText(v.labels);
    EXPECT_NE(labels.find(",instance=box-1,"), std::string::npos) << labels;
    EXPECT_NE(labels.find(",job=orbisk,"), std::string::npos) << labels;
    EXPECT_EQ(labels.find("site="), std::string::npos) << labels;
  }
  EXPECT_EQ(pushed, SeriesPerFamily(text));
  EXPECT_EQ(pushed.count("node_disk_read_bytes_total"), 0u);
  EXPECT_EQ(sink.refused_labels(), 0u);
  bool found = false;
  for (const SeriesValue& v : values) {
    if (v.labels.metric_name() == "node_context_switches_total") {
      EXPECT_EQ(v.value, 1990473);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(sink.Take().empty());
}

TEST(RemoteWriteSampling, OneSinkForEverySamplingKeepsOnlyTheLatestSeries) {
  // Label sets that differ only in where the bytes part must stay apart; a series missing from
  // a sampling is forgotten.
  struct Step {
    std::vector<std::vector<stat::metrics::Label>> series;
    std::vector<std::string> pushed;
    std::size_t kept;
  };
  const std::vector<Step> steps = {
      {{{{"a", "bc"}}, {{"ab", "c"}}, {{"a", "b"}, {"c", ""}}},
       {"__name__=node_x,a=bc,job=j,", "__name__=node_x,ab=c,job=j,", "__name__=node_x,a=b,job=j,"},
       3},
      {{{{"ab", "c"}}}, {"__name__=node_x,ab=c,job=j,"}, 1},
      {{{{"a", "bc"}}, {{"ab", "c"}}},
       {"__name__=node_x,a=bc,job=j,", "__name__=node_x,ab=c,job=j,"},
       2},
  };
  SeriesSink sink(std::vector<Label>{{"job", "j"}});
  std::vector<SeriesValue> before;
  for (const Step& step : steps) {
    sink.Family("node_x", "help", MetricType::kGauge);
    for (const auto& labels : step.series) sink.Series(labels, 1.0);
    const std::vector<SeriesValue> values = sink.Take();
    std::vector<std::string> pushed;
    for (const SeriesValue& v : values) pushed.push_back(LabelsText(v.labels));
    EXPECT_EQ(pushed, step.pushed);
    EXPECT_EQ(sink.labels_kept(), step.kept);
    // A series kept from the sampling before is the same label set, not a copy of it.
    for (const SeriesValue& v : values) {
      for (const SeriesValue& b : before) {
        if (v.labels == b.labels) {
          EXPECT_EQ(v.labels.encoded().data(), b.labels.encoded().data());
        }
      }
    }
    before = values;
  }
}

TEST(RemoteWriteSampling, WhatTheSinkKeepsOfEachSeries) {
  SeriesSink sink({{"instance", "box-1"}, {"job", "orbisk"}});
  sink.Series({{"x", "before any family"}}, 1.0);
  sink.Family("node_a", "help", MetricType::kGauge);
  sink.Series({{"device", "eth0"}}, 1.0);
  sink.Series({{"device", "eth0"}}, 2.0);                   // repeated: the queue keeps the first
  sink.Series({{"job", "textfile"}}, std::uint64_t{3});     // a pushed label of its own
  sink.Series({{"job", "a"}, {"exported_job", "b"}}, 4.0);  // the same name twice: refused
  sink.Family("node_b", "help", MetricType::kCounter);
  sink.Series({}, std::uint64_t{18446744073709551615u});
  sink.Family("node_a", "help", MetricType::kGauge);  // started before: left out
  sink.Series({{"device", "eth1"}}, 5.0);
  // A histogram's parts are series of their own names, as a scrape stores them.
  sink.Family("job_seconds", "help", MetricType::kHistogram);
  const stat::metrics::Label bucket[] = {{"le", "+Inf"}};
  sink.SuffixedSeries("_bucket", bucket, 6.0);
  sink.SuffixedSeries("_sum", {}, 7.5);
  EXPECT_TRUE(sink.HasFamily("node_b"));
  EXPECT_FALSE(sink.HasFamily("node_c"));

  std::vector<std::string> got;
  for (const SeriesValue& v : sink.Take()) {
    got.push_back(LabelsText(v.labels) + " " + std::to_string(v.value));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "__name__=node_a,device=eth0,instance=box-1,job=orbisk, 1.000000",
                     "__name__=node_a,device=eth0,instance=box-1,job=orbisk, 2.000000",
                     "__name__=node_a,exported_job=textfile,instance=box-1,job=orbisk, 3.000000",
                     "__name__=node_b,instance=box-1,job=orbisk, 18446744073709551616.000000",
                     "__name__=job_seconds_bucket,instance=box-1,job=orbisk,le=+Inf, 6.000000",
                     "__name__=job_seconds_sum,instance=box-1,job=orbisk, 7.500000",
                 }));
  EXPECT_EQ(sink.refused_labels(), 1u);
}

TEST(RemoteWriteSampling, ThePushReportsItself) {
  QueueCounters counters;
  counters.sent = 1200;
  counters.dropped_full = 7;
  counters.dropped_refused = 3;
  counters.pending = 42;
  std::string text;
  {
    metrics::TextWriter writer(text);
    AppendPushFamilies(writer, counters);
    counters.last_success = std::chrono::system_clock::time_point(std::chrono::milliseconds(1500));
    AppendPushFamilies(writer, counters);  // a family started again is left out by the writer
  }
  EXPECT_NE(text.find("# TYPE orbisk_remote_write_samples_total counter\n"
                      "orbisk_remote_write_samples_total{outcome=\"sent\"} 1200\n"
                      "orbisk_remote_write_samples_total{outcome=\"dropped_full\"} 7\n"
                      "orbisk_remote_write_samples_total{outcome=\"dropped_refused\"} 3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE orbisk_remote_write_last_success_timestamp_seconds gauge\n"
                      "orbisk_remote_write_last_success_timestamp_seconds 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE orbisk_remote_write_pending_samples gauge\n"
                      "orbisk_remote_write_pending_samples 42\n"),
            std::string::npos)
      << text;

  SeriesSink sink(std::vector<Label>{{"job", "orbisk"}});
  AppendPushFamilies(sink, counters);
  const std::vector<SeriesValue> values = sink.Take();
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[3].labels.metric_name(), "orbisk_remote_write_last_success_timestamp_seconds");
  EXPECT_EQ(values[3].value, 1.5);
}

}  // namespace
}  // namespace orbisk::remote_write
