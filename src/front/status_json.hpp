#pragma once

#include <string>

#include "front/json.hpp"
#include "stat/document.hpp"

namespace orbisk::front {

/// The status document as JSON: maps with their members in byte order, the memory, swap and host
/// records with their members in field order.
json::Value StatusToJson(const stat::StatusDocument& doc);

/// Appends the successful status answer, the encoding of resp(true, StatusToJson(doc)), written
/// straight from the document: byte for byte the same text, without building the value first
/// (that tree is most of the encoding's cost). Throws json::UnsupportedValueError for a NaN or
/// an infinity, like the encoder; `out` then holds a partial text.
void AppendStatusAnswer(std::string& out, const stat::StatusDocument& doc);

}  // namespace orbisk::front
