/*
 * Cuts text at each newline into owned strings: "a\n" gives "a" and "", and empty text gives one
 * empty line.
 */
#include "support/input.hpp"

namespace orbisk::fuzz {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace orbisk::fuzz
