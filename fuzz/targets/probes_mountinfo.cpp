// Every line of the input through the mountinfo line parser.
// fuzz-seeds: proc/1/mountinfo proc/self/mountinfo
// fuzz-max-len: 8192

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/common/text.hpp"
#include "probes/disk/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace common = orbisk::probes::common;
  for (const std::string& line : orbisk::fuzz::Lines(orbisk::fuzz::AsText(data, size))) {
    auto entry = orbisk::probes::disk::detail::parseMountinfoLine(line, "/proc/1/mountinfo");
    const bool one_separator = common::Split(line, " - ").size() == 2;
    if (entry.err) {
      FUZZ_CHECK(!one_separator && !entry.value);
      FUZZ_CHECK(entry.err.message() ==
                 "found invalid mountinfo line in file /proc/1/mountinfo: " + line + " ");
      continue;
    }
    FUZZ_CHECK(one_separator);
    if (!entry.value) continue;
    const auto& p = entry.value->stat;
    // Fields are split at blanks only, so none is empty or holds a blank (the mount point may,
    // once unescaped); other white space, such as a carriage return, stays in its field.
    FUZZ_CHECK(!p.Device.empty() && p.Device.find(' ') == std::string::npos);
    FUZZ_CHECK(!p.Fstype.empty() && p.Fstype.find(' ') == std::string::npos);
    FUZZ_CHECK(!entry.value->device_number.empty());
    FUZZ_CHECK(!p.Opts.empty() && p.Opts.find(' ') == std::string::npos);
  }
  return 0;
}
