// Configuration file text through the YAML overlay onto the configuration record. A failure must
// come back as an error in one of the two documented forms and leave the record as it was.
// fuzz-max-len: 4096

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/config.hpp"
#include "http/listen_address.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace app = orbisk::app;
  const app::Conf before{7, "k3y", 8080};
  app::Conf conf = before;
  const orbisk::Error err = app::OverlayConfig(orbisk::fuzz::AsText(data, size), conf);
  if (err) {
    const std::string& m = err.message();
    FUZZ_CHECK(m.starts_with("yaml-cpp: ") || m.starts_with("yaml: unmarshal errors:\n  line "));
    FUZZ_CHECK(conf.Mode == before.Mode && conf.Key == before.Key && conf.Port == before.Port &&
               conf.Metrics == before.Metrics);
  } else {
    // What a file that reads well leaves: a port a socket can have, addresses in canonical
    // form, and no relative host_root.
    FUZZ_CHECK(conf.Port >= app::kMinPort && conf.Port <= app::kMaxPort);
    for (const std::string& address : conf.Listen) {
      FUZZ_CHECK(orbisk::http::CanonicalAddress(address) == address);
    }
    FUZZ_CHECK(conf.HostRoot.empty() || conf.HostRoot.front() == '/');
  }
  return 0;
}
