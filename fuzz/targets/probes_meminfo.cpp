// The meminfo lines through the pass that fills the memory records.
// fuzz-seeds: proc/meminfo
// fuzz-max-len: 8192

#include <cstddef>
#include <cstdint>

#include "probes/mem/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = orbisk::fuzz::Lines(orbisk::fuzz::AsText(data, size));
  orbisk::probes::mem::detail::MeminfoParser parser;
  for (const std::string& line : lines) {
    if (!parser.Line(line)) break;
  }
  auto parsed = parser.Finish();
  if (parsed.err) FUZZ_CHECK(orbisk::fuzz::IsNumberError(parsed.err.message()));
  // Figures in kB become bytes: multiples of 1024, wrapped or not.
  FUZZ_CHECK(parsed.value.records.mem.Total % 1024 == 0);
  FUZZ_CHECK(parsed.value.records.ex.ActiveFile % 1024 == 0);
  // Keys that no line names stay 0 and unmarked.
  if (!parsed.value.has_available) FUZZ_CHECK(parsed.value.records.mem.Available == 0);
  FUZZ_CHECK(parsed.value.records.mem.Wired == 0 && parsed.value.records.mem.Laundry == 0);
  return 0;
}
