#include "remote_write/write_request.hpp"

#include <google/protobuf/arena.h>
#include <snappy.h>

#include <cstddef>
#include <string>

#include "remote_write/remote_write.pb.h"

namespace orbisk::remote_write {

Result<std::string> EncodeWriteRequest(std::span<const Series> series) {
  // The messages of one request live and go together: an arena makes their thousands of small
  // allocations a few large ones.
  google::protobuf::ArenaOptions options;
  options.start_block_size = 64 * 1024;
  options.max_block_size = 1024 * 1024;
  google::protobuf::Arena arena(options);
  wire::WriteRequest& request = *google::protobuf::Arena::CreateMessage<wire::WriteRequest>(&arena);
  request.mutable_timeseries()->Reserve(static_cast<int>(series.size()));
  for (const Series& s : series) {
    if (s.samples.empty()) continue;
    for (std::size_t i = 1; i < s.samples.size(); ++i) {
      if (s.samples[i].timestamp_ms <= s.samples[i - 1].timestamp_ms) {
        return {
            {},
            Error::New("samples of " + std::string(s.labels.metric_name()) + " out of time order")};
      }
    }
    wire::TimeSeries* out = request.add_timeseries();
    out->mutable_labels()->Reserve(static_cast<int>(s.labels.items().size()));
    for (const Label& label : s.labels.items()) {
      wire::Label* l = out->add_labels();
      l->set_name(label.name);
      l->set_value(label.value);
    }
    out->mutable_samples()->Reserve(static_cast<int>(s.samples.size()));
    for (const Sample& sample : s.samples) {
      wire::Sample* w = out->add_samples();
      w->set_value(sample.value);
      w->set_timestamp(sample.timestamp_ms);
    }
  }
  std::string message;
  if (!request.SerializeToString(&message)) {
    return {{}, Error::New("the write request could not be encoded")};
  }
  return {std::move(message), {}};
}

std::string CompressBlock(std::string_view message) {
  std::string compressed;
  snappy::Compress(message.data(), message.size(), &compressed);
  return compressed;
}

Result<std::string> EncodeBody(std::span<const Series> series) {
  Result<std::string> message = EncodeWriteRequest(series);
  if (message.err) return message;
  return {CompressBlock(message.value), {}};
}

}  // namespace orbisk::remote_write
