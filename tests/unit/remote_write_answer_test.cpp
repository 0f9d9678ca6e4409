/*
 * Tables of inputs and expected results pin down how the receiver's HTTP answer is read. Judge
 * turns the status into a verdict, ParseRetryAfter turns a header value into a wait counted from a
 * given now, ParseHttpDate yields seconds since 1970, and FirstLineOf cuts a body down to one
 * printable line. The tests share nothing but the constant kNow. Their rows are checked with
 * EXPECT, so one failing row does not hide the ones after it.
 */
#include "remote_write/answer.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbisk::remote_write {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// Sun, 06 Nov 1994 08:49:00 GMT
const SystemClock::time_point kNow = SystemClock::time_point(784111740s);

// The rows sit on the edges of the ranges: 2xx succeeds, 429 and 5xx are retried, and the other
// codes from 100 to 499 are refused, redirects included. Numbers outside 100 to 599 are no HTTP
// status and are retried, so 99 and 600 differ from their neighbour 100 and match 599.
TEST(RemoteWriteAnswer, StatusVerdicts) {
  struct Case {
    int status;
    Verdict verdict;
  };
  for (const Case& c : std::vector<Case>{{200, Verdict::kSuccess},
                                         {204, Verdict::kSuccess},
                                         {299, Verdict::kSuccess},
                                         {429, Verdict::kRetry},
                                         {500, Verdict::kRetry},
                                         {503, Verdict::kRetry},
                                         {599, Verdict::kRetry},
                                         {400, Verdict::kRefused},
                                         {401, Verdict::kRefused},
                                         {404, Verdict::kRefused},
                                         {413, Verdict::kRefused},
                                         {499, Verdict::kRefused},
                                         {100, Verdict::kRefused},
                                         {301, Verdict::kRefused},
                                         {308, Verdict::kRefused},
                                         {0, Verdict::kRetry},
                                         {99, Verdict::kRetry},
                                         {600, Verdict::kRetry},
                                         {-1, Verdict::kRetry}}) {
    EXPECT_EQ(Judge(c.status), c.verdict) << c.status;
  }
}

TEST(RemoteWriteAnswer, RetryAfter) {
  struct Case {
    std::string value;
    // No value means the header is ignored, which is not the same as 0s, a valid request for no
    // wait.
    std::optional<std::chrono::seconds> wait;
  };
  // kNow is 08:49:00, so 08:49:37 gives 37 s in each of the three date forms. A number just above
  // 3600, a date a day ahead and a run of nines too long for 64 bits all end at kMaxRetryAfter, so
  // a large number must saturate and not overflow.
  const std::vector<Case> cases = {
      {"120", 120s},
      {" 120\t", 120s},
      {"0", 0s},
      {"007", 7s},
      {"3600", 3600s},
      {"3601", kMaxRetryAfter},
      {"99999999999999999999999999", kMaxRetryAfter},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 37s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 37s},
      {"Sun Nov  6 08:49:37 1994", 37s},
      {"Sun, 06 Nov 1994 09:49:00 GMT", 3600s},
      {"Mon, 07 Nov 1994 08:49:00 GMT", kMaxRetryAfter},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0s},  // past: no wait
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},
      // None of the forms: ignored.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"12 s", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", 37s},  // trailing blanks belong to the header
      {"Sun, 06 Nov 1994 08:49:37 GMTx", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make leading and trailing blanks visible in a failure message.
    EXPECT_EQ(ParseRetryAfter(c.value, kNow), c.wait) << '"' << c.value << '"';
  }
}

TEST(RemoteWriteAnswer, HttpDates) {
  const SystemClock::time_point in2027 = SystemClock::time_point(1798761600s);  // 2027-01-01
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  // Second 60 runs into the next minute: 1483228800 is 2017-01-01 00:00:00. Seen from 2027, year
  // 77 is exactly 50 years ahead and stays 2077, while 78 would be 51 and becomes 1978. That last
  // row carries the weekday of 2078, so the day name neither picks the century nor has to fit the
  // date.
  const std::vector<Case> cases = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Mon, 29 Feb 1900 12:00:00 GMT", std::nullopt},  // not a leap year
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},    // a leap second
      {"Fri Jan  1 00:00:00 2027", 1798761600},
      {"Fri Jan 01 00:00:00 2027", 1798761600},
      // Two-digit years: at most 50 years ahead of now.
      {"Friday, 01-Jan-27 00:00:00 GMT", 1798761600},
      {"Friday, 01-Jan-77 00:00:00 GMT", 3376684800},   // 2077
      {"Saturday, 01-Jan-78 00:00:00 GMT", 252460800},  // 1978
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHttpDate(c.text, in2027), c.seconds) << c.text;
}

TEST(RemoteWriteAnswer, FirstLineForTheConsole) {
  struct Case {
    std::string body;
    std::string line;
  };
  // Control characters become blanks before the ends are trimmed, so the escape leaves a gap and
  // the final bell disappears. This includes U+009B, two bytes in UTF-8. Malformed UTF-8 gets one
  // replacement character per byte, hence two for the cut euro sign. The dots come on top of
  // kMaxAnswerText, and a body of just that length gets none.
  const std::vector<Case> cases = {
      {"out of order sample\nsecond line", "out of order sample"},
      {"  padded \r\nmore", "padded"},
      {"", ""},
      {"\n", ""},
      {"a\x1b[31mred\x07", "a [31mred"},
      {"tab\there", "tab here"},
      {"c1 \xc2\x9b"
       "31m",
       "c1  31m"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xe2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"euro \xe2\x82\xac", "euro \xe2\x82\xac"},
      {std::string(kMaxAnswerText, 'x'), std::string(kMaxAnswerText, 'x')},
      {std::string(300, 'x'), std::string(kMaxAnswerText, 'x') + "..."},
      // A character that would pass the bound is left out whole.
      {std::string(kMaxAnswerText - 1, 'x') + "\xe2\x82\xac",
       std::string(kMaxAnswerText - 1, 'x') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstLineOf(c.body), c.line) << c.body;
}

}  // namespace
}  // namespace orbisk::remote_write
