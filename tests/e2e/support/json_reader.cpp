#include "e2e/support/json_reader.hpp"

#include <charconv>
#include <cstdint>

namespace orbisk::e2e {
namespace {

const JsonValue kNull;
const std::string kEmptyString;
const JsonValue::Array kEmptyArray;
const JsonValue::Object kEmptyObject;

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive descent over the text; every step returns false on malformed input.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool Document(JsonValue& out) {
    if (!Value(out, 0)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 200;

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool Value(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return false;
    Space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') return ObjectValue(out, depth);
    if (c == '[') return ArrayValue(out, depth);
    if (c == '"') {
      std::string text;
      if (!StringValue(text)) return false;
      out = JsonValue(std::move(text));
      return true;
    }
    if (Literal("true")) return out = JsonValue(true), true;
    if (Literal("false")) return out = JsonValue(false), true;
    if (Literal("null")) return out = JsonValue(nullptr), true;
    return NumberValue(out);
  }

  bool ObjectValue(JsonValue& out, int depth) {
    ++i_;
    JsonValue::Object members;
    Space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out = JsonValue(std::move(members));
      return true;
    }
    while (true) {
      Space();
      std::string name;
      if (i_ >= s_.size() || s_[i_] != '"' || !StringValue(name)) return false;
      Space();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      JsonValue value;
      if (!Value(value, depth + 1)) return false;
      members.insert_or_assign(std::move(name), std::move(value));
      Space();
      if (i_ >= s_.size()) return false;
      char c = s_[i_++];
      if (c == '}') break;
      if (c != ',') return false;
    }
    out = JsonValue(std::move(members));
    return true;
  }

  bool ArrayValue(JsonValue& out, int depth) {
    ++i_;
    JsonValue::Array items;
    Space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      out = JsonValue(std::move(items));
      return true;
    }
    while (true) {
      JsonValue value;
      if (!Value(value, depth + 1)) return false;
      items.push_back(std::move(value));
      Space();
      if (i_ >= s_.size()) return false;
      char c = s_[i_++];
      if (c == ']') break;
      if (c != ',') return false;
    }
    out = JsonValue(std::move(items));
    return true;
  }

  bool Hex4(std::uint32_t& cp) {
    if (i_ + 4 > s_.size()) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      cp <<= 4;
      if (c >= '0' && c <= '9')
        cp |= c - '0';
      else if (c >= 'a' && c <= 'f')
        cp |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        cp |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }

  bool StringValue(std::string& out) {
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            std::uint32_t low = 0;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool NumberValue(JsonValue& out) {
    std::size_t start = i_;
    while (i_ < s_.size() &&
           std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos)
      ++i_;
    if (start == i_) return false;
    double d = 0;
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + i_, d);
    if (ec != std::errc() || end != s_.data() + i_) return false;
    out = JsonValue(d);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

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
  JsonValue out;
  if (!Parser(text).Document(out)) return std::nullopt;
  return out;
}

std::string JsonQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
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
