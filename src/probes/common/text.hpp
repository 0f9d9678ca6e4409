#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orbisk::probes::common {

/// The text without white space at either end.
std::string_view TrimSpace(std::string_view text);

/// The text split at runs of white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view text);

/// Fields() without allocating: stores the first out.size() fields of the text in `out` and
/// returns how many fields the text has in all (which may be more than were stored).
std::size_t FieldsInto(std::string_view text, std::span<std::string_view> out);

/// The text split at every occurrence of `sep`, keeping empty pieces ("a::b" at ":" gives
/// "a", "", "b"; an empty text gives one empty piece).
std::vector<std::string_view> Split(std::string_view text, std::string_view sep);

/// Every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

/// A whole text of decimal digits, without sign or blanks, as an unsigned 64-bit number.
/// Errors read `parsing "x": invalid syntax` or `parsing "x": value out of range`.
Result<std::uint64_t> ParseUint64(std::string_view text);

/// A whole text of decimal digits with an optional sign as a signed 64-bit number.
Result<std::int64_t> ParseInt64(std::string_view text);

/// A decimal floating-point number: optional sign, digits with an optional fraction, optional
/// exponent. Not "inf", "nan" or other spellings of them.
Result<double> ParseFloat64(std::string_view text);

}  // namespace orbisk::probes::common
