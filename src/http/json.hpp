#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orbisk::http::json {

class Value;

/// A double written in the way C's printf writes "%.<digits>g", with ".0" added when that text
/// reads as an integer, so that a reader always sees a floating-point number. This is the number
/// form of reports that other tools define (mtr's --json report: five significant digits).
struct Real {
  double value = 0;
  int digits = 6;
};

/// A list, written as an array in list order.
using Array = std::vector<Value>;
/// A string-keyed map, written with its members sorted by the byte order of their names.
using Object = std::map<std::string, Value, std::less<>>;
/// A record, written with its members in field order.
using Record = std::vector<std::pair<std::string, Value>>;

/// One JSON value: null, boolean, signed or unsigned 64-bit integer, double (in its shortest form
/// or as a Real), text, array, map or record.
class Value {
 public:
  using Variant = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, Real,
                               std::string, Array, Object, Record>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(std::int32_t i) : v_(std::int64_t{i}) {}
  Value(std::int64_t i) : v_(i) {}
  Value(std::uint32_t u) : v_(std::uint64_t{u}) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(Real r) : v_(r) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Record r) : v_(std::move(r)) {}

  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

/// Raised when a value cannot be encoded (NaN or an infinity); the message names the value.
class UnsupportedValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Appends the encoding of `value` to `out`. Throws UnsupportedValueError for a value that cannot
/// be encoded; `out` then holds a partial encoding.
void EncodeTo(std::string& out, const Value& value);

/// Appends the text of a double: shortest round-trip digits, exponent form below 1e-6 and from
/// 1e21 on. Throws UnsupportedValueError for NaN and infinities.
void AppendDouble(std::string& out, double d);

/// Appends the text of a Real; throws UnsupportedValueError for NaN and infinities.
void AppendReal(std::string& out, Real real);

/// Appends a quoted, escaped JSON string; bytes that are not valid UTF-8 become U+FFFD.
void AppendString(std::string& out, std::string_view text);

}  // namespace orbisk::http::json
