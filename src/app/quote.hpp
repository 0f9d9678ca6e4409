#pragma once

#include <string>
#include <string_view>

namespace orbisk::app {

/// The text in double quotes, with backslash escapes for quotes, backslashes, control and
/// non-printable characters, and \xhh for each byte that is not valid UTF-8.
std::string Quote(std::string_view text);

}  // namespace orbisk::app
