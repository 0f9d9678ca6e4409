/*
 * Cuts text into pieces and turns decimal text into numbers. The trimming and splitting functions
 * return views into the caller's buffer, which must outlive them; ReplaceAll builds a new string
 * instead. The number parsers screen the characters first, then let std::from_chars convert and
 * insist that it used the whole text.
 */
#include "probes/common/text.hpp"

#include <charconv>
#include <system_error>

#include "base/ascii.hpp"

namespace orbisk::probes::common {
namespace {

using base::IsSpace;

Error SyntaxError(std::string_view text) {
  return Error::New("parsing \"" + std::string(text) + "\": invalid syntax");
}

Error RangeError(std::string_view text) {
  return Error::New("parsing \"" + std::string(text) + "\": value out of range");
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

std::size_t FieldsInto(std::string_view text, std::span<std::string_view> out) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) {
      // Counting goes on once `out` is full, so a caller can tell that fields were left out: "a b
      // c" into two slots stores "a" and "b" and returns 3. Slots past the count keep their old
      // contents.
      if (count < out.size()) out[count] = text.substr(start, i - start);
      ++count;
    }
  }
  return count;
}

std::vector<std::string_view> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  // An empty separator would match at every position with length zero, and the loop below would
  // never advance.
  if (sep.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(sep, pos);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    // The search resumes behind the match in the source, so inserted text is not scanned again:
    // "aaa" with "aa" replaced by "a" gives "aa".
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

Result<std::uint64_t> ParseUint64(std::string_view text) {
  if (!AllDigits(text)) return {0, SyntaxError(text)};
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return {UINT64_MAX, RangeError(text)};
  if (ec != std::errc() || end != text.data() + text.size()) return {0, SyntaxError(text)};
  return {value, {}};
}

Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Just one sign was removed, so "+-5" and a lone "-" fail here.
  if (!AllDigits(digits)) return {0, SyntaxError(text)};
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The negative side reaches one further: 9223372036854775808 is accepted after "-" but out of
  // range without it.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return {negative ? INT64_MIN : INT64_MAX, RangeError(text)};
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return {0, SyntaxError(text)};
  // Negated while still unsigned, because a magnitude of 2^63 does not fit the signed type; the
  // wrapped result converts to INT64_MIN.
  if (negative) return {static_cast<std::int64_t>(0 - magnitude), {}};
  return {static_cast<std::int64_t>(magnitude), {}};
}

Result<double> ParseFloat64(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Digits or a point must follow the sign: from_chars would also take "inf", "nan" and their
  // spellings, which no counter is.
  if (body.empty() || !(base::IsDigit(body.front()) || body.front() == '.')) {
    return {0, SyntaxError(text)};
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Leftover characters are checked before the range, so "1e999x" is a syntax error and "1e999" a
  // range error.
  if (end != body.data() + body.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return {0, SyntaxError(text)};
  }
  // Out of range gives 0 here, whereas the integer parsers give the nearest limit.
  if (ec == std::errc::result_out_of_range) return {0, RangeError(text)};
  return {negative ? -value : value, {}};
}

}  // namespace orbisk::probes::common
