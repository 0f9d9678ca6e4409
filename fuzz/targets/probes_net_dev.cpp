// The net/dev lines through the interface counter parser and the sum over all interfaces.
// fuzz-seeds: proc/net/dev
// fuzz-max-len: 8192

#include <cstddef>
#include <cstdint>

#include "probes/common/text.hpp"
#include "probes/net/detail.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

// Parses the input lines into one counter record per interface, then has those folded into a
// single record named "all" and compares its received bytes with a sum made here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace net = orbisk::probes::net;
  const auto lines = orbisk::fuzz::Lines(orbisk::fuzz::AsText(data, size));
  auto parsed = net::detail::parseNetDev(lines);
  if (parsed.err) FUZZ_CHECK(orbisk::fuzz::IsNumberError(parsed.err.message()));
  // Two lines never count as records, so 5 lines give at most 3; the second test admits inputs of
  // fewer than 2 lines.
  FUZZ_CHECK(parsed.value.size() + 2 <= lines.size() || parsed.value.empty());

  std::uint64_t bytes_recv = 0;
  for (const net::IOCountersStat& s : parsed.value) {
    FUZZ_CHECK(!s.Name.empty() && orbisk::probes::common::TrimSpace(s.Name) == s.Name);
    // Unsigned, so huge counters wrap modulo 2^64 rather than overflow.
    bytes_recv += s.BytesRecv;
  }
  auto all = net::detail::getIOCountersAll(parsed.value);
  FUZZ_CHECK(!all.err && all.value.size() == 1 && all.value[0].Name == "all");
  FUZZ_CHECK(all.value[0].BytesRecv == bytes_recv);
  FUZZ_CHECK(all.value[0].Fifoin == 0 && all.value[0].Fifoout == 0);
  return 0;
}
