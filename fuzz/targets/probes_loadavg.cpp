// The input as the loadavg file: three averages or a format or number error, never more.
// fuzz-seeds: proc/loadavg
// fuzz-max-len: 1024

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/host/load.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto load = orbisk::probes::host::detail::parseLoadAvg(orbisk::fuzz::AsText(data, size));
  if (load.err) {
    const std::string& m = load.err.message();
    FUZZ_CHECK(m == "wrong loadavg format" || orbisk::fuzz::IsNumberError(m));
  }
  return 0;
}
