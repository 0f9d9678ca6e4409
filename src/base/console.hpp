#pragma once

#include <string_view>

namespace orbisk::base {

/// Writes a whole line or record to standard output with one write(2) (the call is repeated
/// only for what a partial write left), so concurrent lines never interleave mid-line.
void WriteStdout(std::string_view text);

/// The same for standard error.
void WriteStderr(std::string_view text);

}  // namespace orbisk::base
