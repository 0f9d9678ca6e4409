#pragma once

// A strict reader of JSON text, written apart from the agent's encoder and reader so that they
// check each other (the fuzz targets and the end-to-end tests read the agent's output with it): it
// accepts exactly the grammar of RFC 8259 (no leading zeros, no raw control characters, valid
// UTF-8 only, paired surrogates only) and decodes strings to UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbisk::oracle {

struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;                // the number as written, or the decoded string
  std::vector<JsonNode> items;     // array items, or object member values
  std::vector<std::string> names;  // object member names, in the order written
};

/// The one value that makes up the whole text, or nothing when the text is not JSON or nests
/// deeper than `max_depth`.
std::optional<JsonNode> ParseJson(std::string_view text, int max_depth = 64);

}  // namespace orbisk::oracle
