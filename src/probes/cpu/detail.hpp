#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/cpu/cpu.hpp"

namespace orbisk::probes::cpu::detail {

/// Kernel clock ticks per second, asked of the system once at start-up (100 if it cannot say).
double tickRate();

/// Parses one "cpu" line of the stat file; the counters are turned from ticks into seconds.
/// Fails with "stat does not contain cpu info" for a blank line or one with fewer than seven
/// counters, "not contain cpu" for a line of another kind, or the number parser's error.
Result<TimesStat> parseStatLine(std::string_view line);

/// The processor lines of a whole stat file's text, as readTimes(roots, true) gives them.
std::vector<TimesStat> parseProcessorTimes(std::string_view text);

/// Times below the given roots: reads roots.Proc("stat").
Result<std::vector<TimesStat>> readTimes(const common::HostPaths& roots, bool perProcessor);

}  // namespace orbisk::probes::cpu::detail
