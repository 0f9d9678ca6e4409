/*
 * Turns JSON text into JsonValue trees for tests and, the other way, quotes text for JSON.
 * ParseJson lets the oracle parser accept or refuse the text, then FromNode copies its nodes
 * recursively into values. The accessors answer a wrong kind, an absent name or an index past the
 * end with one of the shared empty constants, so lookups can be chained without a check at each
 * step.
 */
#include "e2e/support/json_reader.hpp"

#include <cstdlib>

#include "oracle/json.hpp"

namespace orbisk::e2e {
namespace {

// The accessors return references, so what they give on a mismatch must outlive the call; a
// temporary would dangle.
const JsonValue kNull;
const std::string kEmptyString;
const JsonValue::Array kEmptyArray;
const JsonValue::Object kEmptyObject;
constexpr int kMaxDepth = 200;

// The oracle keeps numbers as written and members in order; tests read numbers as doubles and
// look members up by name, the last of a repeated name winning.
JsonValue FromNode(const oracle::JsonNode& node) {
  using Kind = oracle::JsonNode::Kind;
  switch (node.kind) {
    case Kind::kNull:
      return JsonValue();
    case Kind::kBool:
      return JsonValue(node.boolean);
    case Kind::kNumber:
      return JsonValue(std::strtod(node.text.c_str(), nullptr));
    case Kind::kString:
      return JsonValue(node.text);
    case Kind::kArray: {
      JsonValue::Array items;
      items.reserve(node.items.size());
      for (const auto& item : node.items) items.push_back(FromNode(item));
      return JsonValue(std::move(items));
    }
    case Kind::kObject: {
      JsonValue::Object members;
      for (std::size_t i = 0; i < node.names.size(); ++i) {
        // Names and items run in parallel. Assigning over an earlier entry makes {"a":1,"a":2}
        // read as 2, where a plain insert would keep 1.
        members.insert_or_assign(node.names[i], FromNode(node.items[i]));
      }
      return JsonValue(std::move(members));
    }
  }
  return JsonValue();
}

}  // namespace

const std::string& JsonValue::String() const {
  return IsString() ? std::get<std::string>(v_) : kEmptyString;
}
const JsonValue::Array& JsonValue::Items() const {
  return IsArray() ? *std::get<std::shared_ptr<Array>>(v_) : kEmptyArray;
}
const JsonValue::Object& JsonValue::Members() const {
  return IsObject() ? *std::get<std::shared_ptr<Object>>(v_) : kEmptyObject;
}
const JsonValue& JsonValue::operator[](std::string_view name) const {
  const Object& members = Members();
  auto it = members.find(name);
  return it == members.end() ? kNull : it->second;
}
const JsonValue& JsonValue::operator[](std::size_t i) const {
  const Array& items = Items();
  return i < items.size() ? items[i] : kNull;
}
bool JsonValue::Has(std::string_view name) const { return Members().count(name) != 0; }

std::optional<JsonValue> ParseJson(std::string_view text) {
  auto node = oracle::ParseJson(text, kMaxDepth);
  if (!node) return std::nullopt;
  return FromNode(*node);
}

std::string JsonQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace orbisk::e2e
