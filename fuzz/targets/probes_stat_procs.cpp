// The stat file's lines through the reader of procs_running and procs_blocked.
// fuzz-seeds: proc/stat
// fuzz-max-len: 8192

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/host/load.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

// Hands the stat lines to a stateful parser until it declines more, then takes the result from it,
// which must be a known error or be backed by both counter names in the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  orbisk::probes::host::detail::ProcsParser parser;
  for (const std::string& line : orbisk::fuzz::Lines(text)) {
    if (!parser.Line(line)) break;
  }
  auto procs = parser.Finish();
  if (procs.err) {
    const std::string& m = procs.err.message();
    FUZZ_CHECK(m == "could not find procs_running" || m == "could not find procs_blocked" ||
               orbisk::fuzz::IsNumberError(m));
  } else {
    // The names may stand anywhere in the text, so this does not verify the figures read.
    FUZZ_CHECK(text.find("procs_running") != std::string_view::npos);
    FUZZ_CHECK(text.find("procs_blocked") != std::string_view::npos);
  }
  return 0;
}
