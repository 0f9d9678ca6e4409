#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

// The one integer grammar of the command line and the configuration file: an optional sign, then
// 0b/0B binary, 0o/0O octal, 0x/0X hexadecimal, a leading 0 (octal or decimal, see LeadingZero),
// or decimal.
namespace orbisk::app {

/// What a leading 0 without a letter after it means: octal on the command line (017 is 15),
/// decimal in the configuration file (017 is 17, 09 is 9).
enum class LeadingZero { kOctal, kDecimal };

/// Removes the base prefix from the front of `digits` and returns the base it selects. With
/// kOctal a lone "0" reads as octal with no digits left; with kDecimal a leading 0 stays as a
/// decimal digit.
unsigned TakeBase(std::string_view& digits, LeadingZero leading_zero = LeadingZero::kOctal);

/// True when the text, without underscores, is an integer in the grammar (any size).
bool IsIntegerText(std::string_view text, LeadingZero leading_zero = LeadingZero::kOctal);

/// Parses a signed 32-bit integer in the grammar, with underscores allowed between digits (a
/// base prefix counts as a digit). The error is "parse error" or "value out of range"; a value
/// is out of range as soon as the digits read so far exceed it, even if a bad character follows.
Result<std::int32_t> ParseInt32(std::string_view text,
                                LeadingZero leading_zero = LeadingZero::kOctal);

}  // namespace orbisk::app
