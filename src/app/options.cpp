#include "app/options.hpp"

#include <algorithm>
#include <array>

#include "app/integer_syntax.hpp"
#include "app/quote.hpp"

namespace orbisk::app {
namespace {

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

OptionsOutcome Fail(std::string_view program, std::string message) {
  message += '\n';
  message += UsageListing(program);
  return {2, std::move(message)};
}

}  // namespace

Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) return {true, {}};
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    return {false, {}};
  }
  return {false, Error::New("parse error")};
}

std::string UsageListing(std::string_view program) {
  std::array<const Option*, kOptions.size()> sorted;
  std::transform(kOptions.begin(), kOptions.end(), sorted.begin(),
                 [](const Option& o) { return &o; });
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });

  const StartupValues defaults;
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (const Option* option : sorted) {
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
    if (name[0] == '-' || name[0] == '=') {
      return Fail(program, "bad flag syntax: " + std::string(arg));
    }
    ++next;

    bool has_value = false;
    std::string_view value;
    if (std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const Option* option = FindOption(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") return {0, UsageListing(program)};
      return Fail(program, "flag provided but not defined: -" + std::string(name));
    }

    if (option->kind == Kind::kBool) {
      if (!has_value) value = "true";
      if (Error err = option->set(value, values)) {
        return Fail(program, "invalid boolean value " + Quote(value) + " for -" +
                                 std::string(name) + ": " + err.message());
      }
      continue;
    }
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

}  // namespace orbisk::app
