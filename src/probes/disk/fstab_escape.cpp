#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk::detail {
namespace {

using base::AppendUtf8;
using base::TakeHex;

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
