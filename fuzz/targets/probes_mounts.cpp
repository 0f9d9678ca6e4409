// Every line of the input through the parser of the older mounts format.
// fuzz-seeds: proc/1/mounts proc/mounts
// fuzz-max-len: 8192

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "probes/common/text.hpp"
#include "probes/disk/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace common = orbisk::probes::common;
  for (const std::string& line : orbisk::fuzz::Lines(orbisk::fuzz::AsText(data, size))) {
    auto p = orbisk::probes::disk::detail::parseMountsLine(line);
    // Fields are separated by blanks only: a carriage return belongs to its field.
    std::vector<std::string_view> fields;
    for (std::string_view piece : common::Split(line, " ")) {
      if (!piece.empty()) fields.push_back(piece);
    }
    FUZZ_CHECK(p.has_value() == (fields.size() >= 4));
    if (!p) continue;
    FUZZ_CHECK(p->Device == fields[0] && p->Fstype == fields[2] && p->Opts == fields[3]);
    FUZZ_CHECK(p->Mountpoint == orbisk::probes::disk::detail::unescapeFstab(fields[1]));
  }
  return 0;
}
