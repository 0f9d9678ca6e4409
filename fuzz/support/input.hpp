#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbisk::fuzz {

/// The input bytes as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The text cut at every "\n", as the line readers hand files to the parsers. An unterminated
/// last piece is kept too: the parsers must cope with any line, and it costs nothing.
std::vector<std::string> Lines(std::string_view text);

/// True when the parser's error is one of the number parser's: `parsing "x": invalid syntax` or
/// `parsing "x": value out of range`.
inline bool IsNumberError(std::string_view message) {
  return message.starts_with("parsing \"") &&
         (message.ends_with("\": invalid syntax") || message.ends_with("\": value out of range"));
}

}  // namespace orbisk::fuzz
