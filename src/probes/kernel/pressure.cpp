/*
 * Scans pressure text line by line for total= fields. The line callback writes to locals declared
 * outside it, and the outcome is decided after the scan.
 */
#include <string>

#include "probes/common/files.hpp"
#include "probes/common/lines.hpp"
#include "probes/kernel/kernel.hpp"

namespace orbisk::probes::kernel {

Result<PressureStat> ParsePressure(std::string_view text) {
  PressureStat out;
  bool some = false;
  Error err;
  common::ForEachLineIn(text, [&](std::string_view line) {
    const std::string_view kind = common::NextField(line);
    if (kind != "some" && kind != "full") return;
    for (std::string_view field = common::NextField(line); !field.empty();
         field = common::NextField(line)) {
      if (!field.starts_with("total=")) continue;
      std::uint64_t total = 0;
      // Six is the length of "total=", so "total=123" leaves "123".
      if (!common::ToUint64(field.substr(6), total)) {
        err = Error::New("pressure: bad total \"" + std::string(field.substr(6)) + "\"");
        // This leaves the current line only. The error is looked at after the scan, so a bad total
        // on the "full" line fails the parse even when "some" was good.
        return;
      }
      if (kind == "some") {
        out.some_us = total;
        some = true;
      } else {
        out.full_us = total;
      }
    }
  });
  if (err) return {{}, std::move(err)};
  if (!some) return {{}, Error::New("pressure: no \"some\" line with a total")};
  return {out, {}};
}

Result<PressureStat> ReadPressure(const common::HostPaths& roots, std::string_view resource) {
  auto text = common::ReadFile(roots.Proc("pressure", resource));
  if (text.err) return {{}, std::move(text.err)};
  return ParsePressure(text.value);
}

}  // namespace orbisk::probes::kernel
