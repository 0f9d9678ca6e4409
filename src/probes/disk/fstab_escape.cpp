#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk::detail {
namespace {

std::optional<unsigned> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// Reads `digits` hexadecimal digits from the front of `text`.
std::optional<std::uint32_t> TakeHex(std::string_view& text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    auto d = HexValue(text[i]);
    if (!d) return std::nullopt;
    value = value << 4 | *d;
  }
  text.remove_prefix(digits);
  return value;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Single-character escapes and what they stand for.
constexpr std::string_view kEscapeLetters = "abfnrtv\\\"";
constexpr std::string_view kEscapeBytes = "\a\b\f\n\r\t\v\\\"";

// Decodes the escape after a backslash at the front of `text`; false when it is not valid.
bool TakeEscape(std::string_view& text, std::string& out) {
  if (text.empty()) return false;
  const char c = text.front();
  text.remove_prefix(1);
  if (auto at = kEscapeLetters.find(c); at != std::string_view::npos) {
    out += kEscapeBytes[at];
    return true;
  }
  if (c == 'x') {
    auto v = TakeHex(text, 2);
    if (!v) return false;
    out += static_cast<char>(*v);
    return true;
  }
  if (c == 'u' || c == 'U') {
    auto v = TakeHex(text, c == 'u' ? 4 : 8);
    if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return false;
    AppendUtf8(out, *v);
    return true;
  }
  if (c >= '0' && c <= '7') {
    // Exactly three octal digits, the first already taken; at most \377.
    if (text.size() < 2) return false;
    unsigned value = static_cast<unsigned>(c - '0');
    for (int i = 0; i < 2; ++i) {
      if (text[i] < '0' || text[i] > '7') return false;
      value = value * 8 + static_cast<unsigned>(text[i] - '0');
    }
    if (value > 255) return false;
    text.remove_prefix(2);
    out += static_cast<char>(value);
    return true;
  }
  return false;
}

}  // namespace

std::string unescapeFstab(std::string_view text) {
  if (text.find_first_of("\\\"\n") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    const char c = rest.front();
    if (c == '"' || c == '\n') return std::string(text);
    if (c != '\\') {
      // Other bytes, UTF-8 or not, pass through as they are.
      out += c;
      rest.remove_prefix(1);
      continue;
    }
    rest.remove_prefix(1);
    if (!TakeEscape(rest, out)) return std::string(text);
  }
  return out;
}

}  // namespace orbisk::probes::disk::detail
