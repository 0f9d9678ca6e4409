// The protocol statistics parsers (netstat and snmp pairs, snmp6, sockstat): every field has a
// group and a name inside the text.
// fuzz-seeds: proc/net/netstat
// fuzz-seeds: proc/net/snmp
// fuzz-seeds: proc/net/snmp6
// fuzz-seeds: proc/net/sockstat
// fuzz-seeds: proc/net/sockstat6
// fuzz-max-len: 16384

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probes/net/net_stats.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  std::vector<orbisk::probes::net::ProtocolField> fields;
  orbisk::probes::net::ParseNetstat(text, fields);
  orbisk::probes::net::ParseSnmp6(text, fields);
  orbisk::probes::net::ParseSockstat(text, fields);
  for (const auto& f : fields) {
    FUZZ_CHECK(!f.group.empty() && !f.name.empty());
    FUZZ_CHECK(f.group.find_first_of(" \t\n") == std::string_view::npos);
    FUZZ_CHECK(f.name.find_first_of(" \t\n") == std::string_view::npos);
  }
  return 0;
}
