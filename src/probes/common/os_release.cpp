#include "probes/common/os_release.hpp"

#include "probes/common/files.hpp"
#include "probes/common/host_roots.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::common {

Result<OSRelease> GetOSRelease() {
  OSRelease out;
  auto lines = ReadLines(HostEtc("os-release"));
  if (lines.err) return {out, {}};
  for (const std::string& line : lines.value) {
    // Keys match whole and case-sensitively; a value is cut at its first "=".
    auto pieces = Split(line, "=");
    if (pieces.size() < 2) continue;
    if (pieces[0] == "ID") {
      out.platform = trimQuotes(pieces[1]);
    } else if (pieces[0] == "VERSION") {
      out.version = trimQuotes(pieces[1]);
    }
  }
  return {out, {}};
}

}  // namespace orbisk::probes::common
