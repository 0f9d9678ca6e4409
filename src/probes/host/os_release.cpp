/*
 * Turns the os-release file into four texts: each line is split at "=", matched against four keys
 * and stripped of its quotes. An unreadable file and one without these keys both come out as an
 * empty record.
 */
#include "probes/host/os_release.hpp"

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::host {

using common::ReadLines;
using common::Split;

namespace detail {

std::string trimQuotes(std::string_view text) {
  // The size test keeps a lone quote from counting as both ends. "\"12\"" gives 12, while a text
  // quoted on one side only stays as it is.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

OSRelease parseOSRelease(const std::vector<std::string>& lines) {
  OSRelease out;
  for (const std::string& line : lines) {
    // Keys match whole and case-sensitively; a value is cut at its first "=".
    auto pieces = Split(line, "=");
    // Blank lines and comments without "=" have no second piece to read.
    if (pieces.size() < 2) continue;
    if (pieces[0] == "ID") {
      out.platform = trimQuotes(pieces[1]);
    } else if (pieces[0] == "VERSION") {
      out.version = trimQuotes(pieces[1]);
    } else if (pieces[0] == "VERSION_ID") {
      out.version_id = trimQuotes(pieces[1]);
    } else if (pieces[0] == "NAME") {
      out.name = trimQuotes(pieces[1]);
    }
  }
  return out;
}

}  // namespace detail

Result<OSRelease> GetOSRelease(const common::HostPaths& roots) {
  auto lines = ReadLines(roots.Etc("os-release"));
  if (lines.err) return {OSRelease{}, {}};
  return {detail::parseOSRelease(lines.value), {}};
}

}  // namespace orbisk::probes::host
