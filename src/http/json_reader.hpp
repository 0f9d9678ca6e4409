#pragma once

#include <string_view>

#include "base/error.hpp"
#include "http/json.hpp"

namespace orbisk::http::json {

/// Parses one JSON text (RFC 8259) into a value: objects become maps (a repeated name keeps its
/// last value), integers that fit become signed or unsigned 64-bit integers, other numbers
/// doubles; a number beyond a double's range becomes an infinity (1e999) or a zero (1e-999), as
/// IEEE rounding gives it, so that a reader can tell it apart and refuse it. Nesting deeper than 64
/// levels, trailing text and lone surrogate escapes are errors; the error names the byte offset.
Result<Value> Parse(std::string_view text);

/// The member `name` of an object value, or null when `value` is no object or lacks it.
const Value* Member(const Value& value, std::string_view name);

/// A number value as a double (integers converted) in `out`; false when it is no number.
bool AsDouble(const Value& value, double& out);

}  // namespace orbisk::http::json
