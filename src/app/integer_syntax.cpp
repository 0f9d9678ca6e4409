#include "app/integer_syntax.hpp"

#include "base/ascii.hpp"

namespace orbisk::app {
namespace {

using base::ToLower;

enum class NumError { kNone, kSyntax, kRange };

// The value of a digit or letter (a = 10 ... z = 35), or 36 for any other character.
unsigned DigitValue(char c) {
  if (base::IsDigit(c)) return static_cast<unsigned>(c - '0');
  const char lower = ToLower(c);
  if (lower >= 'a' && lower <= 'z') return static_cast<unsigned>(lower - 'a') + 10;
  return 36;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ToLower(s[1]) == 'b' || ToLower(s[1]) == 'o' || ToLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = ToLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (base::IsDigit(c) || (hex && ToLower(c) >= 'a' && ToLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned number in the grammar. A value above `max` is a range error as soon as the digits
// read so far exceed it, even if a bad character follows.
NumError ParseUnsigned(std::string_view s, std::uint64_t max, LeadingZero leading_zero,
                       std::uint64_t& out) {
  if (s.empty()) return NumError::kSyntax;
  const std::string_view whole = s;
  const unsigned base = TakeBase(s, leading_zero);
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const unsigned digit = DigitValue(c);
    if (digit >= base) return NumError::kSyntax;
    n = n * base + digit;  // n <= max < 2^32 before this step, so no wrap-around
    if (n > max) return NumError::kRange;
  }
  if (underscores && !UnderscoresOk(whole)) return NumError::kSyntax;
  out = n;
  return NumError::kNone;
}

}  // namespace

unsigned TakeBase(std::string_view& digits, LeadingZero leading_zero) {
  if (digits.empty() || digits[0] != '0') return 10;
  if (digits.size() >= 3) {
    switch (ToLower(digits[1])) {
      case 'b':
        digits.remove_prefix(2);
        return 2;
      case 'o':
        digits.remove_prefix(2);
        return 8;
      case 'x':
        digits.remove_prefix(2);
        return 16;
    }
  }
  if (leading_zero == LeadingZero::kDecimal) return 10;
  digits.remove_prefix(1);
  return 8;
}

bool IsIntegerText(std::string_view text, LeadingZero leading_zero) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  const unsigned base = TakeBase(text, leading_zero);
  for (char c : text) {
    if (DigitValue(c) >= base) return false;
  }
  return true;
}

Result<std::int32_t> ParseInt32(std::string_view text, LeadingZero leading_zero) {
  if (text.empty()) return {0, Error::New("parse error")};
  bool negative = false;
  if (text[0] == '+') {
    text.remove_prefix(1);
  } else if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  switch (ParseUnsigned(text, 0xFFFF'FFFF, leading_zero, magnitude)) {
    case NumError::kSyntax:
      return {0, Error::New("parse error")};
    case NumError::kRange:
      return {0, Error::New("value out of range")};
    case NumError::kNone:
      break;
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  if (negative ? magnitude > kLimit : magnitude >= kLimit) {
    return {0, Error::New("value out of range")};
  }
  std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return {static_cast<std::int32_t>(value), Error()};
}

}  // namespace orbisk::app
