#include "app/quote.hpp"

#include <cstdint>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace orbisk::app {
namespace {

// Code points shown escaped: controls, spaces other than U+0020, format characters, private
// use, noncharacters and the unassigned planes. Unassigned points inside assigned blocks are
// shown as they are.
bool IsPrintable(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},    {0x3000, 0x3000},
      {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},    {0xFFF0, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0x40000, 0xE00FF}, {0xE01F0, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF in every plane
  for (const Range& range : kHidden) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    base::DecodedRune d = base::DecodeRune(text);
    if (!d.valid) {
      out += "\\x";
      base::AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (d.rune == '"' || d.rune == '\\') {
      out += '\\';
      out += static_cast<char>(d.rune);
    } else if (IsPrintable(d.rune)) {
      out.append(text.substr(0, d.width));
    } else {
      switch (d.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
          out += base::ShortEscape(d.rune);
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (d.rune < ' ' || d.rune == 0x7F) {
            out += "\\x";
            base::AppendHex(out, d.rune, 2);
          } else if (d.rune < 0x10000) {
            out += "\\u";
            base::AppendHex(out, d.rune, 4);
          } else {
            out += "\\U";
            base::AppendHex(out, d.rune, 8);
          }
      }
    }
    text.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

}  // namespace orbisk::app
