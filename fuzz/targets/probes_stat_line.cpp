// Every line of the input through the parser of the proc stat file's cpu lines.
// fuzz-seeds: proc/stat
// fuzz-max-len: 8192

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/cpu/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string& line : orbisk::fuzz::Lines(orbisk::fuzz::AsText(data, size))) {
    auto t = orbisk::probes::cpu::detail::parseStatLine(line);
    if (t.err) {
      const std::string& m = t.err.message();
      FUZZ_CHECK(m == "stat does not contain cpu info" || m == "not contain cpu" ||
                 orbisk::fuzz::IsNumberError(m));
      continue;
    }
    FUZZ_CHECK(t.value.CPU.starts_with("cpu") && t.value.CPU != "cpu");
    FUZZ_CHECK(line.find(t.value.CPU == "cpu-total" ? "cpu" : t.value.CPU) != std::string::npos);
  }
  return 0;
}
