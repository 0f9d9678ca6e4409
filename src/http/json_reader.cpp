#include "http/json_reader.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "base/ascii.hpp"

namespace orbisk::http::json {
namespace {

constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<Value> Document() {
    Value value;
    if (!ReadValue(value, 0)) return {{}, Fail()};
    SkipBlanks();
    if (pos_ != text_.size()) return {{}, Error::New("json: unexpected text at byte " + At())};
    return {std::move(value), {}};
  }

 private:
  std::string At() const { return std::to_string(pos_); }
  Error Fail() const {
    if (!problem_.empty()) return Error::New("json: " + problem_ + " at byte " + At());
    return Error::New("json: unexpected end of text");
  }
  bool Stop(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Stop("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool ReadValue(Value& out, int depth) {
    if (depth > kMaxDepth) return Stop("nesting too deep");
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        return ReadObject(out, depth);
      case '[':
        return ReadArray(out, depth);
      case '"': {
        std::string s;
        if (!ReadString(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't':
        out = Value(true);
        return Literal("true");
      case 'f':
        out = Value(false);
        return Literal("false");
      case 'n':
        out = Value(nullptr);
        return Literal("null");
      default:
        return ReadNumber(out);
    }
  }

  bool ReadObject(Value& out, int depth) {
    ++pos_;  // '{'
    Object object;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      out = Value(std::move(object));
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] != '"') return Stop("expected a member name");
      std::string name;
      if (!ReadString(name)) return false;
      SkipBlanks();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] != ':') return Stop("expected ':'");
      ++pos_;
      Value member;
      if (!ReadValue(member, depth + 1)) return false;
      object.insert_or_assign(std::move(name), std::move(member));
      SkipBlanks();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == '}') {
        ++pos_;
        out = Value(std::move(object));
        return true;
      }
      if (text_[pos_] != ',') return Stop("expected ',' or '}'");
      ++pos_;
    }
  }

  bool ReadArray(Value& out, int depth) {
    ++pos_;  // '['
    Array array;
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      out = Value(std::move(array));
      return true;
    }
    for (;;) {
      Value element;
      if (!ReadValue(element, depth + 1)) return false;
      array.push_back(std::move(element));
      SkipBlanks();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == ']') {
        ++pos_;
        out = Value(std::move(array));
        return true;
      }
      if (text_[pos_] != ',') return Stop("expected ',' or ']'");
      ++pos_;
    }
  }

  // Four hexadecimal digits of a \u escape.
  bool Hex4(std::uint32_t& out) {
    if (text_.size() - pos_ < 4) return false;
    std::string_view digits = text_.substr(pos_, 4);
    const auto value = base::TakeHex(digits, 4);
    if (!value) {
      // The offset names the byte after the first one that is no hexadecimal digit.
      while (std::isxdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      ++pos_;
      return Stop("invalid \\u escape");
    }
    pos_ += 4;
    out = *value;
    return true;
  }

  bool ReadString(std::string& out) {
    ++pos_;  // '"'
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Stop("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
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
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return Stop("lone surrogate");
            pos_ += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low >= 0xE000) return Stop("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return Stop("lone surrogate");
          }
          base::AppendUtf8(out, cp);
          break;
        }
        default:
          return Stop("invalid escape");
      }
    }
    return false;
  }

  bool ReadNumber(Value& out) {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return Stop("invalid value");
    if (text_[digits] == '0' && pos_ - digits > 1) return Stop("leading zero");
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      const std::size_t fraction = ++pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == fraction) return Stop("invalid number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      const std::size_t exponent = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == exponent) return Stop("invalid number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      if (*first == '-') {
        std::int64_t i = 0;
        if (std::from_chars(first, last, i).ec == std::errc()) {
          out = Value(i);
          return true;
        }
      } else {
        std::uint64_t u = 0;
        if (std::from_chars(first, last, u).ec == std::errc()) {
          if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = Value(static_cast<std::int64_t>(u));
          } else {
            out = Value(u);
          }
          return true;
        }
      }
    }
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range))
      return Stop("invalid number");
    if (ec == std::errc::result_out_of_range) d = BeyondRange(text_.substr(start, pos_ - start));
    out = Value(d);
    return true;
  }

  // A number too large or too small for a double, as IEEE rounding gives it: an infinity when
  // its magnitude is at least 1 (so it overflowed), a zero otherwise (it underflowed).
  static double BeyondRange(std::string_view number) {
    const bool negative = number.front() == '-';
    if (negative) number.remove_prefix(1);
    const std::size_t e = number.find_first_of("eE");
    std::string_view mantissa = number.substr(0, e);
    // The power of ten of the mantissa's first digit that is not zero.
    long long power = 0;
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first != std::string_view::npos) {
      power = first < point ? static_cast<long long>(point - first) - 1
                            : -static_cast<long long>(first - point);
    }
    if (e != std::string_view::npos) {
      std::string_view exponent = number.substr(e + 1);
      const bool down = !exponent.empty() && exponent.front() == '-';
      if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) {
        exponent.remove_prefix(1);
      }
      long long value = 0;
      for (char c : exponent) value = std::min(value * 10 + (c - '0'), 1'000'000'000LL);
      power += down ? -value : value;
    }
    const double magnitude = power >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string problem_;
};

}  // namespace

Result<Value> Parse(std::string_view text) { return Reader(text).Document(); }

const Value* Member(const Value& value, std::string_view name) {
  const auto* object = std::get_if<Object>(&value.variant());
  if (object == nullptr) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

bool AsDouble(const Value& value, double& out) {
  const auto& v = value.variant();
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out = static_cast<double>(*i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
    out = static_cast<double>(*u);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
  } else {
    return false;
  }
  return true;
}

}  // namespace orbisk::http::json
