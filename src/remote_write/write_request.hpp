#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "remote_write/series.hpp"

namespace orbisk::remote_write {

/// The protobuf WriteRequest of `series`, uncompressed: each series' labels in their (sorted)
/// order, its samples as given. A series without samples is left out. Samples that are not in
/// strictly increasing time order are an error, since a receiver refuses the whole request.
Result<std::string> EncodeWriteRequest(std::span<const Series> series);

/// `message` compressed with snappy's block format (not the framed format), as the body of a
/// push is sent.
std::string CompressBlock(std::string_view message);

/// The body of a push: EncodeWriteRequest, then CompressBlock.
Result<std::string> EncodeBody(std::span<const Series> series);

}  // namespace orbisk::remote_write
