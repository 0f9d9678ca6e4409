#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orbisk::remote_write {

/// What an answer's status means for the request that got it.
enum class Verdict {
  kSuccess,  // 2xx
  kRetry,    // 5xx, 429, and a status no server sends (below 100 or past 599): tried again
  kRefused,  // every other status (4xx, and 1xx or 3xx as a final answer): the data is dropped
};

/// The verdict on an answer's status. Redirections are not followed: a write endpoint that
/// moved is a setting to correct, which the refusal's console line names.
Verdict Judge(int status);

/// The longest Retry-After honoured; a longer one waits this long. A receiver that asks for
/// more would have the buffer run over anyway.
inline constexpr std::chrono::seconds kMaxRetryAfter{3600};

/// How long a Retry-After value asks the client to wait from `now`: delay-seconds ("120") or an
/// HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
/// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"), limited to kMaxRetryAfter;
/// a date in the past is no wait. Nothing for a value that is none of these, which is then
/// ignored.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

/// An HTTP date as seconds since the epoch, or nothing. A two-digit year is the latest year
/// with those digits that is not more than 50 years after `now`.
std::optional<std::int64_t> ParseHttpDate(std::string_view text,
                                          std::chrono::system_clock::time_point now);

/// The longest text kept of a receiver's answer, in bytes.
inline constexpr std::size_t kMaxAnswerText = 200;

/// The first line of an answer's body, fit for one console line: surrounding blanks trimmed,
/// control characters (C0, DEL and C1) as spaces, bytes that are not valid UTF-8 as U+FFFD, and
/// cut after kMaxAnswerText bytes at a character's end with "..." added.
std::string FirstLineOf(std::string_view body);

}  // namespace orbisk::remote_write
