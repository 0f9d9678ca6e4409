// The vmstat lines through the paging-counter parser.
// fuzz-seeds: proc/vmstat
// fuzz-max-len: 8192

#include <cstddef>
#include <cstdint>

#include "probes/mem/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = orbisk::fuzz::Lines(orbisk::fuzz::AsText(data, size));
  orbisk::probes::mem::SwapMemoryStat ret;
  ret.Total = 1;
  for (const std::string& line : lines) orbisk::probes::mem::detail::parseVmstatLine(line, ret);
  // Only the paging counters change, and they are counted in 4096-byte pages.
  FUZZ_CHECK(ret.Total == 1 && ret.Used == 0 && ret.Free == 0 && ret.UsedPercent == 0);
  for (std::uint64_t v : {ret.Sin, ret.Sout, ret.PgIn, ret.PgOut, ret.PgFault, ret.PgMajFault}) {
    FUZZ_CHECK(v % 4096 == 0);
  }
  return 0;
}
