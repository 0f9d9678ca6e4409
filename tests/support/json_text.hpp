#pragma once

#include <string>

#include "front/json.hpp"

namespace orbisk::testing {

/// The encoding of `value` as one text; throws like json::EncodeTo.
inline std::string EncodeJson(const front::json::Value& value) {
  std::string out;
  front::json::EncodeTo(out, value);
  return out;
}

}  // namespace orbisk::testing
