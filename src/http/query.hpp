#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbisk::http {

/// The path and query of a request target, both still percent-encoded.
struct TargetParts {
  std::string_view path;
  std::string_view query;  // the text after the first '?', empty without one
};

/// Splits an origin-form target ("/p?q"), an absolute-form target ("http://host/p?q") or "*".
/// nullopt for anything else, which no request may carry.
std::optional<TargetParts> SplitTarget(std::string_view target);

/// Percent-decodes a path: "%XX" becomes that byte, '+' stays as it is. nullopt when a '%' is not
/// followed by two hexadecimal digits.
std::optional<std::string> DecodePath(std::string_view raw);

/// Percent-decodes a query name or value: like DecodePath, but '+' becomes a blank.
std::optional<std::string> DecodeQueryComponent(std::string_view raw);

/// Query parameters, decoded, in order of appearance. Pairs are separated by '&'; a pair without
/// '=' has an empty value; a pair with an invalid escape is dropped and the others are kept.
struct Query {
  static Query Parse(std::string_view raw);

  /// The first value given for `name` (matched exactly); empty when absent.
  std::string_view Get(std::string_view name) const;

  std::vector<std::pair<std::string, std::string>> pairs;  // name and value, decoded
};

/// A query value as an integer: an optional '+' or '-' and one or more decimal digits give that
/// number, clamped to the 32-bit signed range; any other text (empty, blanks, letters,
/// underscores, a lone sign) gives 0.
std::int32_t QueryInt(std::string_view text);

}  // namespace orbisk::http
