#pragma once

#include <string>

#include "http/json.hpp"
#include "stat/document.hpp"

namespace orbisk::status {

/// Appends the successful status answer {"data":<document>,"success":true}, written straight
/// from the document rather than through a json::Value tree (building that tree was most of the
/// encoding's cost): maps with their members in byte order, the memory, swap and host records
/// with their members in field order, numbers and strings by the encoder's rules. Throws
/// json::UnsupportedValueError for a NaN or an infinity, like the encoder; `out` then holds a
/// partial text.
void AppendStatusAnswer(std::string& out, const stat::StatusDocument& doc);

}  // namespace orbisk::status
