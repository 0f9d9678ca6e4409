#include "http/query.hpp"

#include "base/ascii.hpp"

#include <limits>

namespace orbisk::http {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view raw, bool plus_is_blank) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = HexDigit(raw[i + 1]);
      int lo = HexDigit(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<TargetParts> SplitTarget(std::string_view target) {
  if (target == "*") return TargetParts{target, {}};
  std::string_view rest = target;
  bool absolute = false;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (base::HasPrefixFold(rest, scheme)) {
      // Absolute form: the path starts after the authority.
      rest.remove_prefix(scheme.size());
      std::size_t end = rest.find_first_of("/?");
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      absolute = true;
      break;
    }
  }
  if (!absolute && (rest.empty() || rest.front() != '/')) return std::nullopt;
  std::size_t q = rest.find('?');
  if (q == std::string_view::npos) return TargetParts{rest, {}};
  return TargetParts{rest.substr(0, q), rest.substr(q + 1)};
}

std::optional<std::string> DecodePath(std::string_view raw) { return Decode(raw, false); }

std::optional<std::string> DecodeQueryComponent(std::string_view raw) { return Decode(raw, true); }

Query Query::Parse(std::string_view raw) {
  Query query;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw.remove_prefix(amp == std::string_view::npos ? raw.size() : amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto decoded_name = DecodeQueryComponent(name);
    auto decoded_value = DecodeQueryComponent(value);
    if (!decoded_name || !decoded_value) continue;
    query.pairs.emplace_back(std::move(*decoded_name), std::move(*decoded_value));
  }
  return query;
}

std::string_view Query::Get(std::string_view name) const {
  for (const auto& [n, v] : pairs) {
    if (n == name) return v;
  }
  return {};
}

std::int32_t QueryInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate with saturation: a value past the range only needs to stay past it.
  constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kBeyond) magnitude = kBeyond;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace orbisk::http
