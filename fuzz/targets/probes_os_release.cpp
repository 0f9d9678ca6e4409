// The os-release lines through the reader of ID, VERSION, VERSION_ID and NAME.
// fuzz-seeds: etc/os-release usr/lib/os-release
// fuzz-max-len: 4096

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/host/os_release.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  const auto os = orbisk::probes::host::detail::parseOSRelease(orbisk::fuzz::Lines(text));
  // A value is a piece of one line between "=" signs, with at most its outer quotes removed.
  for (const std::string* value : {&os.platform, &os.version, &os.version_id, &os.name}) {
    FUZZ_CHECK(value->find('\n') == std::string::npos && value->find('=') == std::string::npos);
    FUZZ_CHECK(text.find(*value) != std::string_view::npos);
  }
  if (text.find("ID=") == std::string_view::npos) FUZZ_CHECK(os.platform.empty());
  if (text.find("VERSION=") == std::string_view::npos) FUZZ_CHECK(os.version.empty());
  if (text.find("VERSION_ID=") == std::string_view::npos) FUZZ_CHECK(os.version_id.empty());
  if (text.find("NAME=") == std::string_view::npos) FUZZ_CHECK(os.name.empty());
  return 0;
}
