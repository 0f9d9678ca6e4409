#pragma once

#include <string>
#include <string_view>

#include "front/json.hpp"

namespace orbisk::testing {

/// A record value from any type that lists its members through ForEachField(rec, f), where f is
/// called as f("jsonName", member) in declaration order: the value form of a record, which the
/// answers written straight from a record must match.
template <class T>
front::json::Value FromRecord(const T& rec) {
  front::json::Record fields;
  ForEachField(rec, [&fields](std::string_view name, const auto& member) {
    fields.emplace_back(std::string(name), front::json::Value(member));
  });
  return front::json::Value(std::move(fields));
}

/// The encoding of `value` as one text; throws like json::EncodeTo.
inline std::string EncodeJson(const front::json::Value& value) {
  std::string out;
  front::json::EncodeTo(out, value);
  return out;
}

}  // namespace orbisk::testing
