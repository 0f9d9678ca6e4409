/*
 * Checks, repairs and produces UTF-8 one sequence at a time. The validator and the repairer both
 * step through the text by the length WellFormedUtf8Length reports, taking 0 as the sign of a bad
 * or cut-off sequence. Encoding is separate and works from the code point's size alone.
 */
#include "oracle/utf8.hpp"

namespace orbisk::oracle {

std::size_t WellFormedUtf8Length(std::string_view s) {
  if (s.empty()) return 0;
  // A position past the end counts as out of range, so a truncated sequence yields 0.
  auto in = [&s](std::size_t i, unsigned lo, unsigned hi) {
    if (i >= s.size()) return false;
    const unsigned b = static_cast<unsigned char>(s[i]);
    return b >= lo && b <= hi;
  };
  const unsigned b0 = static_cast<unsigned char>(s[0]);
  if (b0 <= 0x7F) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  // The second byte starts at A0 because lower ones would encode values below 0x800, which fit in
  // two bytes.
  if (b0 == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  // Stopping at 9F keeps out the surrogates D800 to DFFF.
  if (b0 == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b0 == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) {
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  // Stopping at 8F caps the result at 10FFFF.
  if (b0 == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

bool IsValidUtf8(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t n = WellFormedUtf8Length({s.data() + at, s.size() - at});
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0;  // length of the valid stretch not yet copied
  while (run < s.size()) {
    if (static_cast<unsigned char>(s[run]) < 0x80) {
      ++run;
      continue;
    }
    const std::size_t n = WellFormedUtf8Length({s.data() + run, s.size() - run});
    if (n != 0) {
      run += n;
      continue;
    }
    out.append(s.substr(0, run));
    out += "\xEF\xBF\xBD";
    // Only one byte is dropped, and scanning resumes right after it. E2 82 41 therefore becomes
    // two replacement characters followed by "A".
    s.remove_prefix(run + 1);
    run = 0;
  }
  out.append(s);
  return out;
}

// Picks the shortest form, then fills it six bits at a time from the top: 0x20AC becomes E2 82 AC.
// The value is not checked, so callers must rule out surrogates and anything above 0x10FFFF first.
void AppendUtf8(std::string& out, unsigned cp) {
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

}  // namespace orbisk::oracle
