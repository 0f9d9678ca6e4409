#include "front/options.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/ascii.hpp"
#include "front/utf8.hpp"

namespace orbisk::front {
namespace {

using base::ToLower;

enum class Kind { kString, kInt, kBool };

/// One command-line option: its name, kind and usage text, how to read its current value as
/// text (the listing shows a default that differs from the kind's zero value) and how to set it.
struct Option {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  std::string (*text_of)(const StartupValues&);
  Error (*set)(std::string_view, StartupValues&);
};

Error SetInt32(std::string_view text, std::int32_t& target) {
  Result<std::int32_t> parsed = ParseInt32(text);
  if (parsed.err) return parsed.err;
  // The target is assigned only after a successful parse, so a bad number leaves the value it had.
  target = parsed.value;
  return {};
}

// In definition order; the usage listing sorts them by name.
const std::array<Option, 5> kOptions{{
    {"c", Kind::kString, "config path", [](const StartupValues& v) { return v.config_path; },
     [](std::string_view text, StartupValues& v) {
       v.config_path = text;
       return Error();
     }},
    {"mode", Kind::kInt, "access mode",
     [](const StartupValues& v) { return std::to_string(v.conf.Mode); },
     [](std::string_view text, StartupValues& v) { return SetInt32(text, v.conf.Mode); }},
    {"key", Kind::kString, "access key", [](const StartupValues& v) { return v.conf.Key; },
     [](std::string_view text, StartupValues& v) {
       v.conf.Key = text;
       return Error();
     }},
    {"port", Kind::kInt, "port", [](const StartupValues& v) { return std::to_string(v.conf.Port); },
     [](std::string_view text, StartupValues& v) { return SetInt32(text, v.conf.Port); }},
    {"v", Kind::kBool, "show version",
     [](const StartupValues& v) { return std::string(v.version ? "true" : "false"); },
     [](std::string_view text, StartupValues& v) {
       Result<bool> parsed = ParseBool(text);
       if (parsed.err) return parsed.err;
       v.version = parsed.value;
       return Error();
     }},
}};

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool IsZeroText(Kind kind, std::string_view text) {
  switch (kind) {
    case Kind::kString:
      return text.empty();
    case Kind::kInt:
      return text == "0";
    case Kind::kBool:
      return text == "false";
  }
  return false;
}

enum class NumError { kNone, kSyntax, kRange };

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ToLower(s[1]) == 'b' || ToLower(s[1]) == 'o' || ToLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = ToLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ToLower(c) >= 'a' && ToLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned number with the base from its prefix. A value above `max` is a range error as soon
// as the digits read so far exceed it, even if a bad character follows.
NumError ParseUnsigned(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  if (s.empty()) return NumError::kSyntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && ToLower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && ToLower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && ToLower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (ToLower(c) >= 'a' && ToLower(c) <= 'z') {
      digit = static_cast<unsigned>(ToLower(c) - 'a') + 10;
    } else {
      return NumError::kSyntax;
    }
    if (digit >= base) return NumError::kSyntax;
    n = n * base + digit;  // n <= max < 2^32 before this step, so no wrap-around
    if (n > max) return NumError::kRange;
  }
  if (underscores && !UnderscoresOk(whole)) return NumError::kSyntax;
  out = n;
  return NumError::kNone;
}

// Code points shown escaped: controls, spaces other than U+0020, format characters, private
// use, noncharacters and the unassigned planes. Unassigned points inside assigned blocks are
// shown as they are.
bool IsPrintable(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},    {0x3000, 0x3000},
      {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},    {0xFFF0, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0x40000, 0xE00FF}, {0xE01F0, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF in every plane
  for (const Range& range : kHidden) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

OptionsOutcome Fail(std::string_view program, std::string message) {
  message += '\n';
  message += UsageListing(program);
  return {2, std::move(message)};
}

}  // namespace

Result<std::int32_t> ParseInt32(std::string_view text) {
  if (text.empty()) return {0, Error::New("parse error")};
  bool negative = false;
  if (text[0] == '+') {
    text.remove_prefix(1);
  } else if (text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  switch (ParseUnsigned(text, 0xFFFF'FFFF, magnitude)) {
    case NumError::kSyntax:
      return {0, Error::New("parse error")};
    case NumError::kRange:
      return {0, Error::New("value out of range")};
    case NumError::kNone:
      break;
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  if (negative ? magnitude > kLimit : magnitude >= kLimit) {
    return {0, Error::New("value out of range")};
  }
  std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return {static_cast<std::int32_t>(value), Error()};
}

Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) return {true, {}};
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    return {false, {}};
  }
  return {false, Error::New("parse error")};
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    DecodedRune d = DecodeRune(text);
    if (!d.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (d.rune == '"' || d.rune == '\\') {
      out += '\\';
      out += static_cast<char>(d.rune);
    } else if (IsPrintable(d.rune)) {
      out.append(text.substr(0, d.width));
    } else {
      switch (d.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (d.rune < ' ' || d.rune == 0x7F) {
            out += "\\x";
            AppendHex(out, d.rune, 2);
          } else if (d.rune < 0x10000) {
            out += "\\u";
            AppendHex(out, d.rune, 4);
          } else {
            out += "\\U";
            AppendHex(out, d.rune, 8);
          }
      }
    }
    text.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

std::string UsageListing(std::string_view program) {
  std::array<const Option*, kOptions.size()> sorted;
  std::transform(kOptions.begin(), kOptions.end(), sorted.begin(),
                 [](const Option& o) { return &o; });
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });

  // A fresh StartupValues supplies the defaults, so values already set by the command line do not
  // show in the listing.
  const StartupValues defaults;
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const Option* option : sorted) {
    // The length of the heading decides the layout before the usage text is added: "  -v" has 4
    // characters and gets a tab, while "  -c string" has 11 and moves its usage text to the next
    // line.
    std::string entry = "  -";
    entry += option->name;
    if (option->kind == Kind::kString) entry += " string";
    if (option->kind == Kind::kInt) entry += " int";
    // A short heading such as "  -v" keeps its usage text on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += option->usage;
    std::string default_text = option->text_of(defaults);
    if (!IsZeroText(option->kind, default_text)) {
      entry += " (default ";
      entry += option->kind == Kind::kString ? Quote(default_text) : default_text;
      entry += ')';
    }
    entry += '\n';
    out += entry;
  }
  return out;
}

OptionsOutcome ParseOptions(std::string_view program, const std::vector<std::string_view>& args,
                            StartupValues& values) {
  // Options take effect as they are read: values written before a failing option stay written, and
  // an option given twice keeps the last value.
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;  // an operand or a lone "-"
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      hyphens = 2;
    }
    std::string_view name = arg.substr(hyphens);
    // The checks above leave at least one character in the name, so name[0] exists. This rejects
    // "---x" and "-=x".
    if (name[0] == '-' || name[0] == '=') {
      return Fail(program, "bad flag syntax: " + std::string(arg));
    }
    ++next;

    bool has_value = false;
    std::string_view value;
    // The search can start at 1 because name[0] is not '=' here. Only the first '=' splits:
    // "-key=a=b" gives the name "key" and the value "a=b", and "-c=" gives an empty value that
    // still counts as given.
    if (std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const Option* option = FindOption(name);
    if (option == nullptr) {
      // Help is tried only after the table lookup, so an entry named h or help in kOptions would
      // take precedence.
      if (name == "h" || name == "help") return {0, UsageListing(program)};
      return Fail(program, "flag provided but not defined: -" + std::string(name));
    }

    if (option->kind == Kind::kBool) {
      // A boolean option does not take the next argument: with "-v false" the version flag becomes
      // true, and "false" then ends the parsing as an operand.
      if (!has_value) value = "true";
      if (Error err = option->set(value, values)) {
        return Fail(program, "invalid boolean value " + Quote(value) + " for -" +
                                 std::string(name) + ": " + err.message());
      }
      continue;
    }
    // The next argument is taken whatever it looks like, so "-mode -1" sets -1 and "-c --" uses
    // "--" as the path.
    if (!has_value && next < args.size()) {
      value = args[next++];
      has_value = true;
    }
    if (!has_value) return Fail(program, "flag needs an argument: -" + std::string(name));
    if (Error err = option->set(value, values)) {
      return Fail(program, "invalid value " + Quote(value) + " for flag -" + std::string(name) +
                               ": " + err.message());
    }
  }
  return {};
}

}  // namespace orbisk::front
