#pragma once

#include <functional>
#include <string_view>

#include "app/conf.hpp"
#include "base/version.hpp"

namespace orbisk::app {

/// The version line, written to standard output by -v.
inline constexpr std::string_view kVersionLine = "orbisk v" ORBISK_VERSION " (simple version)\n";

/// Runs the server with the final configuration and returns the process exit status.
using ServeFunction = std::function<int(const Conf&)>;

/// The process entry: defaults, then the options, then the configuration file named by -c (its
/// keys override the options), then either the version line or `serve`. Returns the exit status:
/// 0 after the version line or a help request, 2 after an option error, a configuration file
/// that cannot be read or decoded, or a port outside 0 to 65535 (the reason goes to standard
/// error), otherwise what `serve` returns.
int RunMain(int argc, char** argv, const ServeFunction& serve);

}  // namespace orbisk::app
