/*
 * Reads metrics text back into families and their series, giving up with no result at the first
 * departure from the format. The text is checked as a whole first, then taken line by line, with
 * one flag recording that a help line still waits for its type line. Series lines go to a parser
 * that eats its string view from the front, each step removing what it accepted, so the order of
 * the steps is the grammar itself. Sample values are only checked there and stay as text.
 */
#include "support/exposition_reader.hpp"

#include <cmath>
#include <cstdlib>
#include <set>

#include "oracle/utf8.hpp"

namespace orbisk::fuzz {
namespace {

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// A metric name (colons allowed) or a label name (no colons) at the front of `s`.
std::string_view TakeName(std::string_view& s, bool colons) {
  std::size_t n = 0;
  // Stops at the first character that does not fit, so the result is empty when even the first one
  // is wrong, as with a leading digit; callers must test for that. With colons off, "a:b" yields
  // "a" and leaves ":b".
  while (n < s.size() && IsNameChar(s[n]) && (colons || s[n] != ':') &&
         (n > 0 || IsNameStart(s[n]))) {
    ++n;
  }
  std::string_view name = s.substr(0, n);
  s.remove_prefix(n);
  return name;
}

// Undoes the escapes of a help text (\\ and \n) or a label value (also \"); nothing for any
// other escape, a raw line feed, or (in a label value) a raw double quote.
std::optional<std::string> Unescape(std::string_view s, bool quote) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' || (quote && s[i] == '"')) return std::nullopt;
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash at the very end escapes nothing and is refused; the test also keeps the reads
    // below in range.
    if (++i == s.size()) return std::nullopt;
    if (s[i] == '\\') {
      out += '\\';
    } else if (s[i] == 'n') {
      out += '\n';
    } else if (quote && s[i] == '"') {
      out += '"';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The end of a quoted label value that starts after its opening quote: the next quote that no
// backslash escapes.
std::size_t ClosingQuote(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Skips the escaped character along with its backslash. In a\"b" the quote at index 2 is
    // passed over and 4 is returned, while in \\" the quote at index 2 does close the value.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::optional<ExpositionSeries> ParseSeries(std::string_view line, std::string_view family) {
  // TakeName takes the longest possible name, so a series whose name merely begins with the
  // family's name is refused.
  if (TakeName(line, true) != family) return std::nullopt;
  ExpositionSeries series;
  if (!line.empty() && line.front() == '{') {
    line.remove_prefix(1);
    std::set<std::string> names;
    while (true) {
      std::string_view name = TakeName(line, false);
      // Also turns away "{}" and a comma just before the closing brace, since both leave an empty
      // name here.
      if (name.empty() || !line.starts_with("=\"")) return std::nullopt;
      line.remove_prefix(2);
      const std::size_t end = ClosingQuote(line);
      if (end == std::string_view::npos) return std::nullopt;
      auto value = Unescape(line.substr(0, end), true);
      // The insertion fails for a label name already used in this series.
      if (!value || !names.insert(std::string(name)).second) return std::nullopt;
      series.labels.emplace_back(std::string(name), std::move(*value));
      line.remove_prefix(end + 1);
      if (line.starts_with(",")) {
        line.remove_prefix(1);
        continue;
      }
      if (!line.starts_with("}")) return std::nullopt;
      line.remove_prefix(1);
      break;
    }
  }
  if (!line.starts_with(" ")) return std::nullopt;
  line.remove_prefix(1);
  // All that remains must be the number, so a second blank or a trailing timestamp makes the line
  // fail.
  if (!ParseSampleValue(line)) return std::nullopt;
  series.value = std::string(line);
  return series;
}

}  // namespace

std::optional<double> ParseSampleValue(std::string_view text) {
  if (text == "+Inf") return HUGE_VAL;
  if (text == "-Inf") return -HUGE_VAL;
  if (text == "NaN") return NAN;
  // [-+]? digits [. digits] [e [-+]? digits]: what strtod reads, without its hex, inf and nan.
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  if (!digits()) return std::nullopt;
  // The comma operator steps past the point before digits are looked for, so "1." fails; ".5" has
  // already failed above for want of a leading digit.
  if (i < text.size() && text[i] == '.' && (++i, !digits())) return std::nullopt;
  if (i < text.size() && text[i] == 'e') {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (!digits()) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // strtod needs a terminating zero, which a string view does not promise.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::optional<std::vector<ExpositionFamily>> ParseExposition(std::string_view text) {
  if (!oracle::IsValidUtf8(text)) return std::nullopt;
  // The search for a line feed in the loop relies on this: whatever remains is either empty or
  // ends in one, so `end` is never npos.
  if (!text.empty() && !text.ends_with("\n")) return std::nullopt;
  std::vector<ExpositionFamily> families;
  std::set<std::string> names;
  bool expect_type = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.starts_with("# HELP ")) {
      if (expect_type) return std::nullopt;
      line.remove_prefix(7);
      std::string_view name = TakeName(line, true);
      if (name.empty() || !line.starts_with(" ")) return std::nullopt;
      auto help = Unescape(line.substr(1), false);
      // The set covers the whole text, so a family cannot be reopened later under the same name.
      if (!help || !names.insert(std::string(name)).second) return std::nullopt;
      families.push_back({std::string(name), std::move(*help), "", {}});
      expect_type = true;
      continue;
    }
    if (line.starts_with("# TYPE ")) {
      if (!expect_type) return std::nullopt;
      line.remove_prefix(7);
      ExpositionFamily& family = families.back();
      if (TakeName(line, true) != family.name) return std::nullopt;
      if (line != " counter" && line != " gauge") return std::nullopt;
      family.type = std::string(line.substr(1));
      expect_type = false;
      continue;
    }
    // Blank lines and other comments pass this test inside a family, but ParseSeries then refuses
    // them because they do not start with the family's name.
    if (expect_type || families.empty()) return std::nullopt;
    auto series = ParseSeries(line, families.back().name);
    if (!series) return std::nullopt;
    families.back().series.push_back(std::move(*series));
  }
  // Catches text that stops right after a help line.
  if (expect_type) return std::nullopt;
  return families;
}

}  // namespace orbisk::fuzz
