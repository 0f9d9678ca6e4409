#pragma once

#include <string>
#include <string_view>

#include "http/json.hpp"

namespace orbisk::testing {

/// A record value from any type that lists its members through ForEachField(rec, f), where f is
/// called as f("jsonName", member) in declaration order: the value form of a record, which the
/// answers written straight from a record must match.
template <class T>
http::json::Value FromRecord(const T& rec) {
  http::json::Record fields;
  ForEachField(rec, [&fields](std::string_view name, const auto& member) {
    fields.emplace_back(std::string(name), http::json::Value(member));
  });
  return http::json::Value(std::move(fields));
}

/// The encoding of `value` as one text; throws like json::EncodeTo.
inline std::string EncodeJson(const http::json::Value& value) {
  std::string out;
  http::json::EncodeTo(out, value);
  return out;
}

}  // namespace orbisk::testing
