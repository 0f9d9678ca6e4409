/*
 * Label sets and series are encoded into remote write bodies and compared with what the real
 * snappy and protobuf libraries read and write. Labels::Make checks and sorts the labels,
 * EncodeWriteRequest writes the protobuf message, and EncodeBody delivers it compressed. Decode
 * goes the way back for the round trip, while LibraryMessage builds the reference for a byte by
 * byte comparison. The encoders report failure through an error, which the tests check before they
 * use the bytes.
 */
#include <snappy.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote_write/remote_write.pb.h"
#include "remote_write/series.hpp"
#include "remote_write/write_request.hpp"

namespace orbisk::remote_write {
namespace {

// For labels expected to be valid. The check is EXPECT because a fatal gtest assertion cannot be
// used in a function that returns a value, so after a failure the test carries on with whatever
// value holds. Cases that must fail call Labels::Make directly.
Labels MakeLabels(std::vector<Label> labels) {
  Result<Labels> made = Labels::Make(std::move(labels));
  EXPECT_FALSE(made.err) << made.err.message();
  return made.value;
}

// What a receiver reads from a body: snappy's block format, then the protobuf message, both
// decoded by the libraries themselves.
wire::WriteRequest Decode(const std::string& body) {
  std::string message;
  EXPECT_TRUE(snappy::Uncompress(body.data(), body.size(), &message));
  wire::WriteRequest request;
  // Zero bytes parse as a request without series, so an empty message is a valid result here.
  EXPECT_TRUE(request.ParseFromString(message));
  return request;
}

TEST(RemoteWriteLabels, SortedByNameWithTheMetricNameAmongThem) {
  Labels labels = MakeLabels({{"mode", "idle"},
                              {"__name__", "node_cpu_seconds_total"},
                              {"cpu", "0"},
                              {"Zone", "a"},
                              {"job", "orbisk"}});
  std::vector<std::string> names;
  for (const Label& l : labels.items()) names.push_back(l.name);
  // Byte order: upper case before "__name__", which comes before lower case.
  EXPECT_EQ(names, (std::vector<std::string>{"Zone", "__name__", "cpu", "job", "mode"}));
  // The name is second in the sorted list here, so the lookup cannot count on finding it in front.
  EXPECT_EQ(labels.metric_name(), "node_cpu_seconds_total");
}

TEST(RemoteWriteLabels, EmptyValuesLeftOutAndInvalidUtf8Replaced) {
  // The device value is written as two literals because a hex escape swallows the hex digits after
  // it: "\xff0" would be one escape too large for a char. The duplex label has an empty value,
  // which Prometheus treats like a missing label, so it is gone from the result.
  Labels labels = MakeLabels({{"__name__", "node_network_up"},
                              {"device",
                               "eth\xff"
                               "0"},
                              {"duplex", ""},
                              {"cut", "\xe2\x82"},
                              {"ok", "\xe2\x82\xac"}});
  EXPECT_EQ(labels.items(), (std::vector<Label>{{"__name__", "node_network_up"},
                                                {"cut", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                                {"device",
                                                 "eth\xEF\xBF\xBD"
                                                 "0"},
                                                {"ok", "\xe2\x82\xac"}}));
}

TEST(RemoteWriteLabels, WhatAReceiverRefusesIsAnError) {
  struct Case {
    std::vector<Label> labels;
    std::string error;
  };
  // An empty metric name gives the same error as a missing one. A colon is allowed in the metric
  // name but not in a label name, so "a:b" fails here while "ns:rule_total" passes below. A
  // repeated name is an error even with different values, since neither could be preferred.
  const std::vector<Case> cases = {
      {{{"job", "orbisk"}}, "a series without a metric name"},
      {{{"__name__", ""}}, "a series without a metric name"},
      {{{"__name__", "1up"}}, "invalid metric name \"1up\""},
      {{{"__name__", "node-up"}}, "invalid metric name \"node-up\""},
      {{{"__name__", "up"}, {"2nd", "x"}}, "invalid label name \"2nd\""},
      {{{"__name__", "up"}, {"a:b", "x"}}, "invalid label name \"a:b\""},
      {{{"__name__", "up"}, {"", "x"}}, "invalid label name \"\""},
      {{{"__name__", "up"}, {"cpu", "0"}, {"cpu", "1"}}, "label \"cpu\" given twice"},
  };
  for (const Case& c : cases) {
    Result<Labels> made = Labels::Make(c.labels);
    EXPECT_EQ(made.err.message(), c.error);
  }
  EXPECT_FALSE(Labels::Make({{"__name__", "ns:rule_total"}, {"_x9", "y"}}).err);
}

TEST(RemoteWriteBody, RoundTripThroughSnappyAndProtobuf) {
  // The series without samples stands last on purpose: it is left out of the request, and in any
  // earlier place it would shift the decoded series against the indexes used for comparison below.
  const std::vector<Series> series = {
      {MakeLabels({{"__name__", "node_load1"}, {"job", "orbisk"}, {"instance", "h1"}}),
       {{1700000000000, 0.25}, {1700000015000, 0.5}, {1700000030000, 0}}},
      {MakeLabels({{"__name__", "node_memory_MemTotal_bytes"}, {"job", "orbisk"}}),
       {{1700000000000, 16.0 * 1024 * 1024 * 1024}}},
      {MakeLabels({{"__name__", "node_network_up"}, {"device", "eth1"}}),
       {{1700000000000, 1}, {1700000015000, kStaleMarker}}},
      {MakeLabels({{"__name__", "node_empty"}}), {}},  // no samples: nothing to send
  };
  Result<std::string> body = EncodeBody(series);
  // Fatal, since without a body there is nothing to decode.
  ASSERT_FALSE(body.err) << body.err.message();
  wire::WriteRequest request = Decode(body.value);

  ASSERT_EQ(request.timeseries_size(), 3);
  for (int i = 0; i < request.timeseries_size(); ++i) {
    const wire::TimeSeries& ts = request.timeseries(i);
    const Series& in = series[static_cast<std::size_t>(i)];
    ASSERT_EQ(static_cast<std::size_t>(ts.labels_size()), in.labels.items().size());
    for (int j = 0; j < ts.labels_size(); ++j) {
      EXPECT_EQ(ts.labels(j).name(), in.labels.items()[static_cast<std::size_t>(j)].name);
      EXPECT_EQ(ts.labels(j).value(), in.labels.items()[static_cast<std::size_t>(j)].value);
      if (j > 0) {
        // Strictly less, so this rules out duplicate names as well as a wrong order.
        EXPECT_LT(ts.labels(j - 1).name(), ts.labels(j).name());
      }
    }
    ASSERT_EQ(static_cast<std::size_t>(ts.samples_size()), in.samples.size());
    for (int j = 0; j < ts.samples_size(); ++j) {
      const Sample& s = in.samples[static_cast<std::size_t>(j)];
      EXPECT_EQ(ts.samples(j).timestamp(), s.timestamp_ms);
      // Bits are compared because the stale marker is a NaN, and a NaN is not equal even to
      // itself.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(ts.samples(j).value()),
                std::bit_cast<std::uint64_t>(s.value));
      if (j > 0) {
        EXPECT_LT(ts.samples(j - 1).timestamp(), ts.samples(j).timestamp());
      }
    }
  }
  // The stale marker keeps its bit pattern on the wire.
  EXPECT_TRUE(IsStaleMarker(request.timeseries(2).samples(1).value()));
  // An ordinary NaN is a legitimate sample value, so the marker must be told apart by its bits and
  // not by a NaN test.
  EXPECT_FALSE(IsStaleMarker(std::nan("")));
}

// The message the generated classes serialize for `series`: what the written bytes must equal.
std::string LibraryMessage(const std::vector<Series>& series) {
  wire::WriteRequest request;
  for (const Series& s : series) {
    // The encoder skips such series, so the reference has to skip them too; otherwise it would
    // hold an entry with labels alone.
    if (s.samples.empty()) continue;
    wire::TimeSeries* ts = request.add_timeseries();
    for (const Label& l : s.labels.items()) {
      wire::Label* label = ts->add_labels();
      label->set_name(l.name);
      label->set_value(l.value);
    }
    for (const Sample& sample : s.samples) {
      wire::Sample* out = ts->add_samples();
      out->set_value(sample.value);
      out->set_timestamp(sample.timestamp_ms);
    }
  }
  return request.SerializeAsString();
}

// Stricter than the round trip: a parser also accepts fields in another order or defaults written
// out, and only equal bytes show that the encoder makes the same choices as the library.
TEST(RemoteWriteBody, TheBytesAreThoseOfTheGeneratedClasses) {
  // One varint byte holds lengths up to 127, so 300 needs two.
  const std::string long_value(300, 'x');  // lengths of two varint bytes
  struct Case {
    const char* what;
    std::vector<Series> series;
  };
  // In the first row the value 0.0 and the time 0 each meet a partner that is not at its default,
  // so leaving out one field must not lose the other. -0.0 compares equal to 0.0 but has different
  // bits, so a plain comparison with zero could make the encoder differ from the library.
  const std::vector<Case> cases = {
      {"values and times the fields leave out at their default",
       {{MakeLabels({{"__name__", "a"}}),
         {{-5, 0.0}, {0, 1.5}, {1, -0.0}, {1700000000000, std::nan("")}}}}},
      {"the stale marker, infinities and extremes",
       {{MakeLabels({{"__name__", "b"}, {"job", "orbisk"}}),
         {{1, kStaleMarker},
          {2, -std::numeric_limits<double>::infinity()},
          {3, std::numeric_limits<double>::denorm_min()},
          {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<double>::max()}}}}},
      {"long labels, many samples, a series without any between others",
       {{MakeLabels({{"__name__", "c"}, {"path", long_value}}), {{10, 1}, {20, 2}, {30, 3}}},
        {MakeLabels({{"__name__", "empty"}}), {}},
        {MakeLabels({{"__name__", "d"}, {"device", "eth0"}}), {{10, 4}}}}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    Result<std::string> message = EncodeWriteRequest(c.series);
    ASSERT_FALSE(message.err) << c.what << ": " << message.err.message();
    EXPECT_EQ(message.value, LibraryMessage(c.series)) << c.what;
  }
  // Many series: an outer length past two varint bytes.
  std::vector<Series> many;
  for (int i = 0; i < 2000; ++i) {
    many.push_back({MakeLabels({{"__name__", "node_x"}, {"n", std::to_string(i)}}),
                    {{i + 1, static_cast<double>(i)}}});
  }
  // The buffer starts with old text to show that this overload replaces the content and does not
  // append to it.
  std::string scratch = "left from before";
  ASSERT_FALSE(EncodeWriteRequest(many, scratch));
  EXPECT_EQ(scratch, LibraryMessage(many));
}

TEST(RemoteWriteBody, TheBlockFormatNotTheFramedOne) {
  Result<std::string> body =
      EncodeBody(std::vector<Series>{{MakeLabels({{"__name__", "up"}}), {{1, 1}}}});
  ASSERT_FALSE(body.err);
  // The framed format starts with its stream identifier chunk; the block format with the
  // uncompressed length as a varint.
  EXPECT_NE(body.value.substr(0, 4), std::string("\xff\x06\x00\x00", 4));
  std::size_t length = 0;
  ASSERT_TRUE(snappy::GetUncompressedLength(body.value.data(), body.value.size(), &length));
  // The same series is encoded without compression, so its size must be the length that the snappy
  // header announces.
  Result<std::string> message =
      EncodeWriteRequest(std::vector<Series>{{MakeLabels({{"__name__", "up"}}), {{1, 1}}}});
  EXPECT_EQ(length, message.value.size());
}

// Times within a series must rise strictly: 2000 before 1000 is refused, and so is 1000 twice. The
// error names the metric, so the series can be found from the message.
TEST(RemoteWriteBody, SamplesOutOfTimeOrderAreRefusedBeforeSending) {
  for (const std::vector<Sample>& samples :
       {std::vector<Sample>{{2000, 1}, {1000, 2}}, std::vector<Sample>{{1000, 1}, {1000, 2}}}) {
    Result<std::string> body =
        EncodeBody(std::vector<Series>{{MakeLabels({{"__name__", "node_load1"}}), samples}});
    EXPECT_EQ(body.err.message(), "samples of node_load1 out of time order");
  }
}

// Having nothing to send is no error. The message has zero bytes, but the body still carries
// snappy's length varint, so it can be decompressed like the others.
TEST(RemoteWriteBody, NoSeriesIsAnEmptyRequest) {
  Result<std::string> body = EncodeBody({});
  ASSERT_FALSE(body.err);
  EXPECT_EQ(Decode(body.value).timeseries_size(), 0);
}

}  // namespace
}  // namespace orbisk::remote_write
