/*
 * Turns series into the body of a push: a protobuf WriteRequest written by hand, then compressed
 * with snappy. EncodeLabels goes through the generated classes, and its bytes are copied unchanged
 * into a series later. Protobuf puts a nested message's length before its content, so the size
 * functions run ahead of the writing ones, and both must leave out the same fields. An encoding
 * error is passed on before anything is compressed.
 */
#include "remote_write/write_request.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <snappy.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "remote_write/remote_write.pb.h"

namespace orbisk::remote_write {
namespace {

using google::protobuf::internal::WireFormatLite;
using CodedOut = google::protobuf::io::CodedOutputStream;

// The tags of the fields written here: WriteRequest.timeseries (1), TimeSeries.samples (2),
// Sample.value (1, a double) and Sample.timestamp (2, an int64).
constexpr std::uint8_t kTimeseriesTag = WireFormatLite::MakeTag(
    wire::WriteRequest::kTimeseriesFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
// Tags are kept in a single byte, which holds for field numbers up to 15: samples gives 2 << 3 | 2
// = 18. The size functions count 1 for a tag on that ground.
constexpr std::uint8_t kSamplesTag = WireFormatLite::MakeTag(
    wire::TimeSeries::kSamplesFieldNumber, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
constexpr std::uint8_t kValueTag =
    WireFormatLite::MakeTag(wire::Sample::kValueFieldNumber, WireFormatLite::WIRETYPE_FIXED64);
constexpr std::uint8_t kTimestampTag =
    WireFormatLite::MakeTag(wire::Sample::kTimestampFieldNumber, WireFormatLite::WIRETYPE_VARINT);

void PutVarint(std::string& out, std::uint64_t value) {
  // A varint carries seven bits a byte, so 64 bits need at most ten; 300 takes two.
  std::uint8_t bytes[10];
  const std::uint8_t* end = CodedOut::WriteVarint64ToArray(value, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
}

// A Sample message's size. As proto3 writes them, fields holding their default (all bits zero)
// are left out.
std::size_t SampleSize(const Sample& sample) {
  std::size_t size = 0;
  // The bits are tested, not the number: -0.0 equals 0 but has its sign bit set, so it has to be
  // written.
  if (std::bit_cast<std::uint64_t>(sample.value) != 0) size += 1 + 8;
  if (sample.timestamp_ms != 0) {
    // A negative time becomes a huge unsigned number here and takes ten bytes, as protobuf's int64
    // does.
    size += 1 + CodedOut::VarintSize64(static_cast<std::uint64_t>(sample.timestamp_ms));
  }
  return size;
}

std::size_t TimeSeriesSize(const Series& s) {
  std::size_t size = s.labels.encoded().size();
  for (const Sample& sample : s.samples) {
    const std::size_t sample_size = SampleSize(sample);
    // Value 1.5 at time 1000 makes a Sample of 9 + 3 = 12 bytes, which adds 1 + 1 + 12 = 14 here.
    size += 1 + CodedOut::VarintSize64(sample_size) + sample_size;
  }
  return size;
}

void PutSample(std::string& out, const Sample& sample) {
  out += static_cast<char>(kSamplesTag);
  PutVarint(out, SampleSize(sample));
  if (const auto bits = std::bit_cast<std::uint64_t>(sample.value); bits != 0) {
    out += static_cast<char>(kValueTag);
    char little[8];
    // Protobuf stores a double with its low byte first; the shifts give that order on any host.
    for (int i = 0; i < 8; ++i) little[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    out.append(little, sizeof little);
  }
  if (sample.timestamp_ms != 0) {
    out += static_cast<char>(kTimestampTag);
    PutVarint(out, static_cast<std::uint64_t>(sample.timestamp_ms));
  }
}

}  // namespace

std::string EncodeLabels(const std::vector<Label>& labels) {
  wire::TimeSeries series;
  series.mutable_labels()->Reserve(static_cast<int>(labels.size()));
  for (const Label& label : labels) {
    wire::Label* l = series.add_labels();
    l->set_name(label.name);
    l->set_value(label.value);
  }
  return series.SerializeAsString();
}

Error EncodeWriteRequest(std::span<const Series> series, std::string& out) {
  // Nothing is appended until every series has passed the checks below, so an error return leaves
  // this empty.
  out.clear();
  std::size_t total = 0;
  for (const Series& s : series) {
    if (s.samples.empty()) continue;
    for (std::size_t i = 1; i < s.samples.size(); ++i) {
      // Equal times are refused as well as falling ones.
      if (s.samples[i].timestamp_ms <= s.samples[i - 1].timestamp_ms) {
        return Error::New("samples of " + std::string(s.labels.metric_name()) +
                          " out of time order");
      }
    }
    const std::size_t size = TimeSeriesSize(s);
    total += 1 + CodedOut::VarintSize64(size) + size;
  }
  out.reserve(total);
  for (const Series& s : series) {
    // This must skip the same series as the sizing loop, or the reserved total would not match
    // what is written.
    if (s.samples.empty()) continue;
    out += static_cast<char>(kTimeseriesTag);
    PutVarint(out, TimeSeriesSize(s));
    // The stored bytes already carry their own tags and lengths, so they go in as they are, ahead
    // of the samples.
    out.append(s.labels.encoded());
    for (const Sample& sample : s.samples) PutSample(out, sample);
  }
  return {};
}

Result<std::string> EncodeWriteRequest(std::span<const Series> series) {
  std::string message;
  if (Error err = EncodeWriteRequest(series, message)) return {{}, err};
  return {std::move(message), {}};
}

std::string CompressBlock(std::string_view message) {
  std::string compressed;
  snappy::Compress(message.data(), message.size(), &compressed);
  return compressed;
}

Result<std::string> EncodeBody(std::span<const Series> series) {
  std::string scratch;
  return EncodeBody(series, scratch);
}

Result<std::string> EncodeBody(std::span<const Series> series, std::string& scratch) {
  if (Error err = EncodeWriteRequest(series, scratch)) return {{}, err};
  return {CompressBlock(scratch), {}};
}

}  // namespace orbisk::remote_write
