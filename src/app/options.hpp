#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/conf.hpp"
#include "base/error.hpp"

namespace orbisk::app {

/// The start-up values the command line writes: the configuration record itself, and the two
/// values that live outside it.
struct StartupValues {
  Conf conf;                // -mode, -key, -port
  std::string config_path;  // -c; empty means no configuration file
  bool version = false;     // -v
};

/// How option parsing ended. With no exit status, start-up goes on with the values written;
/// otherwise the process writes `stderr_text` to standard error and ends with that status
/// (0 after a help request, 2 after an option error).
struct OptionsOutcome {
  std::optional<int> exit_status;
  std::string stderr_text;  // a message line (errors only) and the usage listing
};

/// Parses the arguments that follow the program name into `values`. Parsing stops at the first
/// argument without a leading hyphen, at a lone "-", or after "--"; the rest is ignored.
/// `program` is the program path as invoked, for the usage listing.
OptionsOutcome ParseOptions(std::string_view program, const std::vector<std::string_view>& args,
                            StartupValues& values);

/// The usage listing: "Usage of <program>:" and one entry per option, sorted by name.
std::string UsageListing(std::string_view program);

/// Parses 1, 0, t, f, T, F, true, false, TRUE, FALSE, True or False; otherwise "parse error".
Result<bool> ParseBool(std::string_view text);

}  // namespace orbisk::app
