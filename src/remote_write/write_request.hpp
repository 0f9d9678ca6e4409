#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "remote_write/series.hpp"

namespace orbisk::remote_write {

/// `labels` as the labels field of a protobuf TimeSeries: each a Label message, encoded by the
/// classes generated from remote_write.proto. Labels::Make keeps it with the label set.
std::string EncodeLabels(const std::vector<Label>& labels);

/// The protobuf WriteRequest of `series`, uncompressed: each series' labels in their (sorted)
/// order, its samples as given. A series without samples is left out. Samples that are not in
/// strictly increasing time order are an error, since a receiver refuses the whole request.
///
/// The bytes are those the generated WriteRequest serializes for the same series; the labels'
/// come from Labels::encoded, made once per label set, so that a request costs little more than
/// copying them.
Result<std::string> EncodeWriteRequest(std::span<const Series> series);
/// EncodeWriteRequest into `out` (its room reused); `out` is left empty on an error.
Error EncodeWriteRequest(std::span<const Series> series, std::string& out);

/// `message` compressed with snappy's block format (not the framed format), as the body of a
/// push is sent.
std::string CompressBlock(std::string_view message);

/// The body of a push: EncodeWriteRequest, then CompressBlock.
Result<std::string> EncodeBody(std::span<const Series> series);
/// EncodeBody with `scratch` holding the uncompressed message, its room kept for the next.
Result<std::string> EncodeBody(std::span<const Series> series, std::string& scratch);

}  // namespace orbisk::remote_write
