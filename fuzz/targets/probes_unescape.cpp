// Mount-point unescaping on arbitrary text, and a round trip: the input bytes escaped the way the
// kernel and fstab writers do (octal for blanks, backslashes and control bytes, sometimes \x, \u
// or a letter escape) must unescape back to the input.
// fuzz-seeds: proc/1/mountinfo
// fuzz-max-len: 1024

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "oracle/utf8.hpp"
#include "probes/disk/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Picks an escape form from the byte's position so that every form gets exercised.
std::string Escape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool must = c == '\\' || c == '"' || c == '\n' || c == ' ' || c == '\t' || c < 0x20;
    if (!must && (i % 3 != 0 || c < 0x80)) {
      out += static_cast<char>(c);
      continue;
    }
    if (c == '\n' && i % 2 == 0) {
      out += "\\n";
    } else if (c == '\\' && i % 2 == 0) {
      out += "\\\\";
    } else if (i % 5 == 1) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
  return out;
}

// A valid UTF-8 text with every non-ASCII character written as \u or \U.
std::string EscapeUnicode(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t n = orbisk::oracle::WellFormedUtf8Length(text);
    if (n <= 1) {
      out += text.front() == '\\' ? "\\\\" : std::string(1, text.front());
      text.remove_prefix(1);
      continue;
    }
    const auto b = [&text](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(text[i]));
    };
    unsigned cp =
        n == 2   ? (b(0) & 0x1F) << 6 | (b(1) & 0x3F)
        : n == 3 ? (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)
                 : (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    const int digits = cp > 0xFFFF ? 8 : 4;
    out += digits == 8 ? "\\U" : "\\u";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orbisk::probes::disk::detail::unescapeFstab;
  const std::string_view text = orbisk::fuzz::AsText(data, size);

  // Every escape is at least as long as what it stands for.
  const std::string once = unescapeFstab(text);
  FUZZ_CHECK(once.size() <= text.size());
  // A text without backslash, quote or newline is returned as it is.
  if (text.find_first_of("\\\"\n") == std::string_view::npos) FUZZ_CHECK(once == text);

  FUZZ_CHECK(unescapeFstab(Escape(text)) == text);
  if (text.find_first_of("\"\n") == std::string_view::npos && orbisk::oracle::IsValidUtf8(text)) {
    FUZZ_CHECK(unescapeFstab(EscapeUnicode(text)) == text);
  }
  return 0;
}
