// Pressure, file-nr, one-number files and the stat counters: a success holds what a line said.
// fuzz-seeds: proc/pressure/cpu
// fuzz-seeds: proc/pressure/io
// fuzz-seeds: proc/sys/fs/file-nr
// fuzz-seeds: proc/stat
// fuzz-max-len: 16384

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probes/host/stat_counters.hpp"
#include "probes/kernel/kernel.hpp"
#include "probes/net/net_class.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  auto pressure = orbisk::probes::kernel::ParsePressure(text);
  if (!pressure.err) FUZZ_CHECK(text.find("some") != std::string_view::npos);
  auto nr = orbisk::probes::kernel::ParseFileNr(text);
  (void)nr;
  auto one = orbisk::probes::kernel::ParseSingleNumber(text);
  (void)one;
  auto counters = orbisk::probes::host::ParseStatCounters(text);
  if (!counters.err) FUZZ_CHECK(text.find("ctxt") != std::string_view::npos);
  (void)orbisk::probes::net::ParseNetClassNumber(text);
  return 0;
}
