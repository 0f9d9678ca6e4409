// Request targets as a client sends them: splitting into path and query, percent-decoding, the
// query parameters and the integer reading of a query value. Decoding must undo any percent
// encoding of arbitrary bytes, and the integer reading must agree with a plain reference.
// fuzz-max-len: 2048

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "http/query.hpp"
#include "http/router.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace http = orbisk::http;

namespace {

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Every byte that is not a letter or digit as %XX, in upper or lower case by position; blanks as
// '+' when `plus` is set.
std::string PercentEncode(std::string_view text, bool plus) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == ' ' && plus) {
      out += '+';
    } else {
      const char* hex = i % 2 == 0 ? kUpper : kLower;
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// An optional sign and decimal digits, clamped to 32 bits; 0 for anything else.
std::int32_t ReferenceInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  if (text.size() > 10) {
    return negative ? std::numeric_limits<std::int32_t>::min()
                    : std::numeric_limits<std::int32_t>::max();
  }
  std::int64_t v = std::stoll(std::string(text));
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);

  const auto parts = http::SplitTarget(text);
  if (parts) {
    FUZZ_CHECK(Within(parts->path, text) && Within(parts->query, text));
    FUZZ_CHECK(parts->path.find('?') == std::string_view::npos);
  }
  const auto request = http::Request::Make("GET", std::string(text));
  FUZZ_CHECK(!request || parts);
  if (request) {
    FUZZ_CHECK(request->path == http::DecodePath(parts->path));
    FUZZ_CHECK(request->raw_query == parts->query);
  }

  const auto query = http::Query::Parse(text);
  std::size_t pieces = 1;
  for (char c : text) pieces += c == '&';
  FUZZ_CHECK(query.pairs.size() <= pieces);
  for (const auto& [name, value] : query.pairs) {
    FUZZ_CHECK(name.size() <= text.size() && value.size() <= text.size());
  }

  FUZZ_CHECK(http::DecodePath(PercentEncode(text, false)) == text);
  FUZZ_CHECK(http::DecodeQueryComponent(PercentEncode(text, true)) == text);
  FUZZ_CHECK(http::QueryInt(text) == ReferenceInt(text));

  // The same bytes as one query parameter's value come back whole.
  const auto one = http::Query::Parse("key=" + PercentEncode(text, true));
  FUZZ_CHECK(one.Get("key") == text);
  return 0;
}
