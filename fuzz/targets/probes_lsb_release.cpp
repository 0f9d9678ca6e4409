// The same input as the lines of an lsb-release file and as the output of lsb_release.
// fuzz-seeds: etc/lsb-release
// fuzz-max-len: 4096

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/host/lsb.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace {

// Values are kept as written, so each is a piece of the input without the separator or a newline.
void CheckValues(const orbisk::probes::host::detail::LSB& lsb, std::string_view text, char sep) {
  for (const std::string* value : {&lsb.ID, &lsb.Release, &lsb.Codename, &lsb.Description}) {
    FUZZ_CHECK(value->find('\n') == std::string::npos && value->find(sep) == std::string::npos);
    FUZZ_CHECK(text.find(*value) != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace host = orbisk::probes::host::detail;
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  CheckValues(host::parseLSBFile(orbisk::fuzz::Lines(text)), text, '=');
  CheckValues(host::parseLSBCommandOutput(text), text, ':');
  return 0;
}
