// The input as a /proc/<pid>/stat line: the figures after the command name, or an error.
// fuzz-max-len: 2048

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/process/process.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  auto stat = orbisk::probes::process::detail::parsePidStat(text, 100);
  if (stat.err) {
    const std::string& m = stat.err.message();
    FUZZ_CHECK(m == "wrong stat format" || orbisk::fuzz::IsNumberError(m));
    return 0;
  }
  FUZZ_CHECK(text.find(')') != std::string_view::npos);
  FUZZ_CHECK(stat.value.UserSeconds >= 0 && stat.value.SystemSeconds >= 0);
  FUZZ_CHECK(stat.value.StartSinceBoot >= 0);
  return 0;
}
