// The per-processor and per-socket tables: softnet_stat, nf_conntrack statistics, UDP queues
// and ARP entries; none crashes, and errors leave partial results well-formed.
// fuzz-seeds: proc/net/softnet_stat
// fuzz-seeds: proc/net/stat/nf_conntrack
// fuzz-seeds: proc/net/udp
// fuzz-seeds: proc/net/udp6
// fuzz-seeds: proc/net/arp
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
  auto softnet = orbisk::probes::net::ParseSoftnet(text);
  (void)softnet;
  auto conntrack = orbisk::probes::net::ParseConntrackStat(text);
  (void)conntrack;
  auto udp = orbisk::probes::net::ParseUdpQueues(text);
  (void)udp;
  std::uint64_t entries = 0;
  for (const auto& [device, count] : orbisk::probes::net::ParseArp(text)) {
    FUZZ_CHECK(!device.empty() && count > 0);
    entries += count;
  }
  FUZZ_CHECK(entries <= orbisk::fuzz::Lines(text).size());
  return 0;
}
