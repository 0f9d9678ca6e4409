#pragma once

#include <string>
#include <vector>

namespace orbisk::probes::host::detail {

// Parsers of one distribution release file, given its lines as ReadLines returns them. Where
// lines are "concatenated" they are joined with nothing between them, so a version broken over
// two lines reads as one.

/// "rawhide" when the lower-cased text mentions it, otherwise the digits and dots after the
/// first "release " that is followed by a digit; empty when there is none.
std::string getRedhatishVersion(const std::vector<std::string>& lines);

/// "redhat" when the lower-cased text mentions "red hat", otherwise its first word.
std::string getRedhatishPlatform(const std::vector<std::string>& lines);

/// The lower-cased text without its first "slackware ".
std::string getSlackwareVersion(const std::vector<std::string>& lines);

/// "VERSION = x" sets the version, a later "PATCHLEVEL = y" appends ".y"; line by line, as
/// written (no lower-casing).
std::string getSuseVersion(const std::vector<std::string>& lines);

/// "opensuse" when the lower-cased text mentions it, otherwise "suse".
std::string getSusePlatform(const std::vector<std::string>& lines);

}  // namespace orbisk::probes::host::detail
