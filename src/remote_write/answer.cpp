/*
 * Turns a receiver's HTTP answer into what the sender acts on: the status into a verdict, a
 * Retry-After value into a wait, and the body into one printable line. Nothing here keeps state,
 * and the current time is passed in by the caller. A Retry-After value that is not all digits goes
 * on to the date parser, which tries one layout after another with a cursor over the text and has
 * the fields checked and converted to epoch seconds. The body line is built character by
 * character, so that a cut never splits one.
 */
#include "remote_write/answer.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "remote_write/series.hpp"

namespace orbisk::remote_write {
namespace {

using SystemClock = std::chrono::system_clock;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A cursor over the date's text; every reader consumes only on success.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool done() const { return s_.empty(); }

  bool Literal(std::string_view word) {
    if (!s_.starts_with(word)) return false;
    s_.remove_prefix(word.size());
    return true;
  }
  // Exactly `digits` decimal digits.
  bool Number(int digits, int& out) {
    // `out` is written only once all digits have been read. The callers ask for at most four, so
    // the value cannot overflow.
    if (s_.size() < static_cast<std::size_t>(digits)) return false;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
      const char c = s_[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    s_.remove_prefix(static_cast<std::size_t>(digits));
    out = value;
    return true;
  }
  template <std::size_t N>
  bool OneOf(const std::array<std::string_view, N>& words, int* index = nullptr) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(words[i])) {
        if (index) *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // "HH:MM:SS"
  bool Time(int& h, int& m, int& s) {
    return Number(2, h) && Literal(":") && Number(2, m) && Literal(":") && Number(2, s);
  }

 private:
  std::string_view s_;
};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {  // month 1..12
  static constexpr std::array<int, 12> kDaysIn = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The index needs a month from 1 to 12; EpochSeconds tests that first and relies on || stopping
  // there.
  return month == 2 && IsLeap(year) ? 29 : kDaysIn[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as the end of the year before, which puts a leap day last in its
  // year. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 is 719468, so the result is 0.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero and make yoe
  // negative.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> EpochSeconds(int year, int month, int day, int h, int m, int s) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  // There is no lower bound to test, as Number reads digits only. Second 60 comes out as the next
  // minute's second 0.
  if (h > 23 || m > 59 || s > 60) return std::nullopt;  // 60: a leap second
  return DaysFromCivil(year, month, day) * 86400 + h * 3600 + m * 60 + s;
}

int CurrentYear(SystemClock::time_point now) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(now)};
  return static_cast<int>(ymd.year());
}

// The character at the start of `s` (not empty) for a console line, and its length in bytes.
struct Piece {
  std::string text;
  std::size_t width;
};
Piece PrintablePiece(std::string_view s) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x20 || c == 0x7f) return {" ", 1};
  if (c < 0x80) return {std::string(1, s[0]), 1};
  // A multi-byte character: valid UTF-8 when ValidUtf8 keeps it unchanged.
  std::size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text is shortened here and then fails the UTF-8 check.
  if (width > s.size()) width = s.size();
  const std::string_view candidate = s.substr(0, width);
  // Only one byte is given up, so a valid character right after a bad byte is still read whole.
  if (ValidUtf8(candidate) != candidate) return {"\xEF\xBF\xBD", 1};
  // C1 controls (U+0080..U+009F) are the two-byte sequences C2 80..C2 9F.
  if (width == 2 && c == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0) return {" ", 2};
  return {std::string(candidate), width};
}

}  // namespace

Verdict Judge(int status) {
  if (status >= 200 && status <= 299) return Verdict::kSuccess;
  if (status == 429 || (status >= 500 && status <= 599)) return Verdict::kRetry;
  if (status < 100 || status > 599) return Verdict::kRetry;
  return Verdict::kRefused;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text, SystemClock::time_point now) {
  int year = 0, month = 0, day = 0, h = 0, m = 0, s = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  {
    // Each layout starts with a fresh Reader, because a failed try may have consumed part of the
    // text. "Sunday, ..." matches "Sun" here, fails at the ", " and is left to the next layout.
    Reader r(text);
    if (r.OneOf(kDays) && r.Literal(", ") && r.Number(2, day) && r.Literal(" ") &&
        r.OneOf(kMonths, &month) && r.Literal(" ") && r.Number(4, year) && r.Literal(" ") &&
        r.Time(h, m, s) && r.Literal(" GMT") && r.done()) {
      // OneOf counts months from 0, EpochSeconds from 1. A text that fits the layout but names no
      // real day, such as 31 Feb, ends here with nothing.
      return EpochSeconds(year, month + 1, day, h, m, s);
    }
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  {
    Reader r(text);
    int yy = 0;
    if (r.OneOf(kLongDays) && r.Literal(", ") && r.Number(2, day) && r.Literal("-") &&
        r.OneOf(kMonths, &month) && r.Literal("-") && r.Number(2, yy) && r.Literal(" ") &&
        r.Time(h, m, s) && r.Literal(" GMT") && r.done()) {
      const int current = CurrentYear(now);
      // Starts in the current century. With 2024 as the current year, 94 gives 2094, which is past
      // 2074 and becomes 1994, while 30 stays 2030.
      year = current - current % 100 + yy;
      while (year > current + 50) year -= 100;
      return EpochSeconds(year, month + 1, day, h, m, s);
    }
  }
  // asctime: "Sun Nov  6 08:49:37 1994" (a one-digit day after a blank)
  {
    Reader r(text);
    // For "Nov  6" the two-digit read fails at the second blank without consuming it, so the blank
    // and the single digit can be read instead.
    if (r.OneOf(kDays) && r.Literal(" ") && r.OneOf(kMonths, &month) && r.Literal(" ") &&
        (r.Number(2, day) || (r.Literal(" ") && r.Number(1, day))) && r.Literal(" ") &&
        r.Time(h, m, s) && r.Literal(" ") && r.Number(4, year) && r.done()) {
      return EpochSeconds(year, month + 1, day, h, m, s);
    }
  }
  return std::nullopt;
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    SystemClock::time_point now) {
  value = TrimBlanks(value);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      // Checked at each digit, so a long run of digits cannot overflow: "99999" already returns at
      // its fourth digit, with 9999.
      if (seconds >= kMaxRetryAfter.count()) return kMaxRetryAfter;
    }
    return std::chrono::seconds(seconds);
  }
  const std::optional<std::int64_t> date = ParseHttpDate(value, now);
  if (!date) return std::nullopt;
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (*date <= now_seconds) return std::chrono::seconds(0);
  // Both are seconds within a few thousand years of the epoch: no overflow.
  return std::min(std::chrono::seconds(*date - now_seconds), kMaxRetryAfter);
}

std::string FirstLineOf(std::string_view body) {
  // Without a line end this is npos, and substr then takes the whole body.
  const std::size_t end = body.find_first_of("\r\n");
  std::string_view line = TrimBlanks(body.substr(0, end));
  std::string out;
  while (!line.empty()) {
    Piece piece = PrintablePiece(line);
    // Tested before the piece is added, so the cut falls between characters. The dots come on top
    // of the limit.
    if (out.size() + piece.text.size() > kMaxAnswerText) {
      out += "...";
      return out;
    }
    out += piece.text;
    // Moves on by the bytes read, which can differ from those written: a bad byte is one in and
    // three out.
    line.remove_prefix(piece.width);
  }
  // Control characters at either end became blanks: trim them too.
  const std::string_view trimmed = TrimBlanks(out);
  return std::string(trimmed);
}

}  // namespace orbisk::remote_write
