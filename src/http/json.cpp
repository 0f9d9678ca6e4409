/*
 * Encodes a tree of values as compact JSON, appended to the caller's string. EncodeTo enters
 * through EncodeValue, which visits the value with Encoder; arrays and members call EncodeValue
 * again, so recursion is as deep as the nesting. Numbers and strings go through the public Append
 * functions, so a value gets the same text alone or nested.
 */
#include "http/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace orbisk::http::json {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  base::AppendHex(out, code, 4);
}

void EncodeValue(std::string& out, const Value& value);

struct Encoder {
  std::string& out;

  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  void operator()(std::int64_t i) const { AppendInteger(i); }
  void operator()(std::uint64_t u) const { AppendInteger(u); }
  void operator()(double d) const { AppendDouble(out, d); }
  void operator()(Real r) const { AppendReal(out, r); }
  void operator()(const std::string& s) const { AppendString(out, s); }
  void operator()(const Array& a) const {
    out += '[';
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) out += ',';
      EncodeValue(out, a[i]);
    }
    out += ']';
  }
  void operator()(const Object& o) const { AppendMembers(o); }
  void operator()(const Record& r) const { AppendMembers(r); }

  template <class Int>
  void AppendInteger(Int i) const {
    // The longest results, the lowest int64_t with its sign and the highest uint64_t, take 20
    // characters, so to_chars cannot run out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, res.ptr);
  }

  // Object and Record share this: members keep the container's iteration order, and repeated names
  // are not looked for.
  template <class Members>
  void AppendMembers(const Members& members) const {
    out += '{';
    bool first = true;
    for (const auto& [name, member] : members) {
      if (!first) out += ',';
      first = false;
      AppendString(out, name);
      out += ':';
      EncodeValue(out, member);
    }
    out += '}';
  }
};

void EncodeValue(std::string& out, const Value& value) {
  std::visit(Encoder{out}, value.variant());
}

// JSON has no notation for these values, while to_chars would write them as words. Must run before
// any digits are appended.
void ThrowIfNotFinite(double d) {
  if (std::isnan(d)) throw UnsupportedValueError("json: unsupported value: NaN");
  if (std::isinf(d)) {
    throw UnsupportedValueError(d > 0 ? "json: unsupported value: +Inf"
                                      : "json: unsupported value: -Inf");
  }
}

}  // namespace

void AppendReal(std::string& out, Real real) {
  ThrowIfNotFinite(real.value);
  // At least one digit is needed, and 17 are enough to tell any two doubles apart.
  const int digits = std::clamp(real.digits, 1, 17);
  char buf[64];
  // The general format with a precision is printf's %g, without its dependence on the locale.
  auto res = std::to_chars(buf, buf + sizeof buf, real.value, std::chars_format::general, digits);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  // Keeps the number recognisable as a real: 3 becomes 3.0, while 2.5 and 1e+20 stay as they are.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void AppendDouble(std::string& out, double d) {
  ThrowIfNotFinite(d);
  char buf[32];
  // Below 2^53 a whole number is its own shortest digits; -0 keeps its sign below.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0 && !(d == 0 && std::signbit(d))) {
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
    out.append(buf, res.ptr);
    return;
  }
  // Shortest round-trip digits come from the scientific form: [-]d[.ddd]e[+-]xx.
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* end = res.ptr;
  const char* e_pos = std::find(p, end, 'e');
  char digits[24];
  std::size_t n = 0;
  for (const char* c = p; c < e_pos; ++c) {
    if (*c != '.') digits[n++] = *c;
  }
  const bool exp_negative = e_pos[1] == '-';
  int exponent = 0;
  // Skips the 'e' and the sign, because from_chars does not accept a plus.
  std::from_chars(e_pos + 2, end, exponent);
  if (exp_negative) exponent = -exponent;

  if (negative) out += '-';
  const double magnitude = std::fabs(d);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    if (exponent < 0) {
      // 0.00123 is 1.23e-03: digits 123 and exponent -3 give "0.", two zeros, then 123.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, n);
    } else if (static_cast<std::size_t>(exponent) + 1 >= n) {
      // 1.5e+18 has digits 15, so 17 zeros follow to make 19 places. Negative zero also comes here
      // and gives -0.
      out.append(digits, n);
      out.append(static_cast<std::size_t>(exponent) + 1 - n, '0');
    } else {
      // 12.5 is 1.25e+01: exponent 1 puts two of the digits 125 before the point.
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, n - whole);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += exp_negative ? "e-" : "e+";
  // Written afresh to drop the padding zero: 1.5e-07 becomes 1.5e-7. Reusing buf is fine, as its
  // digits and exponent are already extracted.
  const auto exp_res = std::to_chars(buf, buf + sizeof buf, exponent < 0 ? -exponent : exponent);
  out.append(buf, exp_res.ptr);
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
          out += base::ShortEscape(c);
          break;
        case '<':
        case '>':
        case '&':
          // Escaped although JSON allows them raw, so that text such as </script> cannot end a
          // script element in an HTML page.
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    if (!d.valid) {
      AppendUnicodeEscape(out, 0xFFFD);  // one replacement per invalid byte
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // JSON allows these two separators raw, but older JavaScript treats them as line ends inside
      // a string literal.
      AppendUnicodeEscape(out, d.rune);
    } else {
      out.append(text, i, d.width);
    }
    // The loop ends only because the width is at least 1, for an invalid byte too.
    i += d.width;
  }
  out += '"';
}

// Appends without clearing. If a nested number is not finite, the exception leaves the text
// written so far in `out`.
void EncodeTo(std::string& out, const Value& value) { EncodeValue(out, value); }

}  // namespace orbisk::http::json
