/*
 * Picks a version or platform string out of a release file's lines by plain substring search,
 * keeping no state and reading no file itself. All but the SUSE version parser first join and
 * lower-case the lines; that one needs them apart, since its two figures stand on separate lines.
 * No parser reports an error.
 */
#include "probes/host/release_files.hpp"

#include <optional>
#include <string_view>

#include "base/ascii.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::host::detail {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitOrDot(char c) { return IsDigit(c) || c == '.'; }

// The leftmost match of `prefix` followed by one `first` character and a greedy run of `rest`
// characters; returns that run (from the `first` character on). This is the whole of what the
// patterns "release (\d[\d.]*)", "VERSION = ([\d.]+)" and "PATCHLEVEL = ([\d]+)" need.
std::optional<std::string_view> MatchAfter(std::string_view text, std::string_view prefix,
                                           bool (*first)(char), bool (*rest)(char)) {
  // A prefix without a fitting character after it does not end the search: "release candidate
  // release 7.2" fails at the "c", then gives "7.2".
  for (std::size_t at = text.find(prefix); at != std::string_view::npos;
       at = text.find(prefix, at + 1)) {
    std::size_t begin = at + prefix.size();
    if (begin >= text.size() || !first(text[begin])) continue;
    std::size_t end = begin + 1;
    while (end < text.size() && rest(text[end])) ++end;
    // The result is a view into `text`, so callers copy it before their text goes away.
    return text.substr(begin, end - begin);
  }
  return std::nullopt;
}

std::string JoinedLower(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return base::ToLower(joined);
}

}  // namespace

std::string getRedhatishVersion(const std::vector<std::string>& lines) {
  std::string text = JoinedLower(lines);
  // Tested before the number, so a rawhide text that also holds "release 40" still gives
  // "rawhide".
  if (text.find("rawhide") != std::string::npos) return "rawhide";
  if (auto m = MatchAfter(text, "release ", IsDigit, IsDigitOrDot)) return std::string(*m);
  return "";
}

std::string getRedhatishPlatform(const std::vector<std::string>& lines) {
  std::string text = JoinedLower(lines);
  if (text.find("red hat") != std::string::npos) return "redhat";
  // "CentOS Linux release 7" gives "centos"; without a space, find returns npos and substr keeps
  // the whole text.
  return text.substr(0, text.find(' '));
}

std::string getSlackwareVersion(const std::vector<std::string>& lines) {
  std::string text = JoinedLower(lines);
  constexpr std::string_view kName = "slackware ";
  if (std::size_t at = text.find(kName); at != std::string::npos) text.erase(at, kName.size());
  return text;
}

std::string getSuseVersion(const std::vector<std::string>& lines) {
  std::string version;
  for (const std::string& line : lines) {
    if (auto m = MatchAfter(line, "VERSION = ", IsDigitOrDot, IsDigitOrDot)) {
      // Assigns rather than appends, so a later VERSION drops what was gathered before: "VERSION =
      // 11" then "PATCHLEVEL = 3" gives "11.3".
      version = *m;
    } else if (auto p = MatchAfter(line, "PATCHLEVEL = ", IsDigit, IsDigit)) {
      version += '.';
      version += *p;
    }
  }
  return version;
}

std::string getSusePlatform(const std::vector<std::string>& lines) {
  return JoinedLower(lines).find("opensuse") != std::string::npos ? "opensuse" : "suse";
}

}  // namespace orbisk::probes::host::detail
