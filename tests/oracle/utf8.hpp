#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orbisk::oracle {

/// Length of the well-formed UTF-8 sequence at the front of `s` (the byte ranges of the Unicode
/// standard's table of well-formed sequences), or 0.
std::size_t WellFormedUtf8Length(std::string_view s);

bool IsValidUtf8(std::string_view s);

/// The text with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s);

/// The UTF-8 form of a code point.
void AppendUtf8(std::string& out, unsigned code_point);

}  // namespace orbisk::oracle
