// A receiver's answer as the push reads it: the status's verdict, the Retry-After value and the
// first line of the body kept for the console. Waits stay within their bound, every date read
// is read again alike once written in the preferred form, and the console text is valid UTF-8
// without control characters.
// fuzz-max-len: 512

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "oracle/utf8.hpp"
#include "remote_write/answer.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace rw = orbisk::remote_write;
using SystemClock = std::chrono::system_clock;

namespace {

// 2027-01-01T00:00:00Z
const SystemClock::time_point kNow = SystemClock::time_point(std::chrono::seconds(1798761600));

// The preferred form, "Sun, 06 Nov 1994 08:49:37 GMT", written from the C library's reading of
// the instant (names and a four-digit year written here: strftime does not pad years below 1000).
std::string ImfFixdate(std::int64_t seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (::gmtime_r(&t, &tm) == nullptr) return {};
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(text, static_cast<std::size_t>(n));
}

bool IsDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orbisk::fuzz::AsText(data, size);

  // The status: any int the first bytes make has exactly one verdict, and 2xx alone succeed.
  if (size >= 2) {
    const int status = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    const rw::Verdict verdict = rw::Judge(status);
    FUZZ_CHECK((verdict == rw::Verdict::kSuccess) == (status >= 200 && status <= 299));
    if (status == 429 || (status >= 500 && status <= 599))
      FUZZ_CHECK(verdict == rw::Verdict::kRetry);
    if (status >= 400 && status <= 499 && status != 429) {
      FUZZ_CHECK(verdict == rw::Verdict::kRefused);
    }
  }

  // Retry-After: a wait within [0, the bound]; plain digits are always a wait.
  const std::optional<std::chrono::seconds> wait = rw::ParseRetryAfter(input, kNow);
  if (wait) {
    FUZZ_CHECK(wait->count() >= 0 && *wait <= rw::kMaxRetryAfter);
  }
  if (IsDigits(TrimBlanks(input))) FUZZ_CHECK(wait.has_value());

  // A date read back from the preferred form is the same instant (a leap second reads as the
  // next second's start, which the C library writes as that second).
  const std::optional<std::int64_t> date = rw::ParseHttpDate(input, kNow);
  if (date) {
    const std::string again = ImfFixdate(*date);
    if (!again.empty()) {
      const std::optional<std::int64_t> reread = rw::ParseHttpDate(again, kNow);
      FUZZ_CHECK(reread.has_value() && *reread == *date);
    }
  }

  // The console text.
  const std::string line = rw::FirstLineOf(input);
  FUZZ_CHECK(line.size() <= rw::kMaxAnswerText + 3);
  FUZZ_CHECK(orbisk::oracle::IsValidUtf8(line));
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    if (c == 0xC2 && i + 1 < line.size()) {
      FUZZ_CHECK(static_cast<unsigned char>(line[i + 1]) >= 0xA0);  // no C1 control
    }
  }
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  return 0;
}
