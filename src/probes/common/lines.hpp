#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace orbisk::probes::common {

/// Calls fn(line) for every line of `text` that ends in "\n", without the "\n"; an unterminated
/// last line is left out, as the file readers leave it out (a file cut short mid-line would
/// otherwise give a cut number). No allocation.
template <class Fn>
void ForEachLineIn(std::string_view text, Fn&& fn) {
  for (;;) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return;
    fn(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

/// The next field of `text` split at blanks (spaces and tabs), removed from its front; empty
/// once there is none.
inline std::string_view NextField(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t start = i;
  while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
  std::string_view field = text.substr(start, i - start);
  text.remove_prefix(i);
  return field;
}

/// A whole text of decimal (base 10) or hexadecimal (base 16, no "0x") digits as an unsigned
/// 64-bit number; false for anything else, empty text and values out of range included.
inline bool ToUint64(std::string_view text, std::uint64_t& out, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc() && ptr == end;
}

/// A whole decimal integer text with an optional minus sign, as a double: the unsigned range
/// and the negative range of 64 bits (the kernel's counters, and its -1 for "no limit").
inline bool ToIntegerValue(std::string_view text, double& out) {
  std::uint64_t u = 0;
  if (ToUint64(text, u)) {
    out = static_cast<double>(u);
    return true;
  }
  if (text.size() < 2 || text[0] != '-') return false;
  std::int64_t s = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, s);
  if (ec != std::errc() || ptr != end) return false;
  out = static_cast<double>(s);
  return true;
}

}  // namespace orbisk::probes::common
