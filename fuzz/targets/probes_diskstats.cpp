// The diskstats lines: rows view their text, hold 11 to 17 figures, and the exclusion never
// fails.
// fuzz-seeds: proc/diskstats
// fuzz-max-len: 16384

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probes/disk/diskstats.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  std::vector<orbisk::probes::disk::DiskstatsRow> rows;
  orbisk::probes::disk::ParseDiskstats(text, rows);
  for (const auto& r : rows) {
    FUZZ_CHECK(r.count >= 11 && r.count <= r.stats.size());
    FUZZ_CHECK(!r.name.empty() && r.name.data() >= text.data() &&
               r.name.data() + r.name.size() <= text.data() + text.size());
    (void)orbisk::probes::disk::IsDefaultExcludedDisk(r.name);
  }
  return 0;
}
