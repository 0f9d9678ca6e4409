#pragma once

#include <cstddef>
#include <string_view>

namespace orbisk::base {

/// One UTF-8 sequence: the code point, its length in bytes, and whether it was valid. An invalid
/// sequence (overlong forms, surrogates, values above U+10FFFF, a truncated or stray byte)
/// counts as one byte and reads as U+FFFD.
struct DecodedRune {
  char32_t rune;
  std::size_t width;
  bool valid;
};

/// Decodes the sequence at the start of `s`, which must not be empty.
DecodedRune DecodeRune(std::string_view s);

}  // namespace orbisk::base
