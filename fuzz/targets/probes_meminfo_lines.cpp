// Every meminfo line, vmstat line and net/dev row: names are non-empty views of the text.
// fuzz-seeds: proc/meminfo
// fuzz-seeds: proc/vmstat
// fuzz-seeds: proc/net/dev
// fuzz-max-len: 16384

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probes/mem/fields.hpp"
#include "probes/net/net_stats.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  std::vector<orbisk::probes::mem::MeminfoLine> mem;
  orbisk::probes::mem::ParseMeminfoLines(text, mem);
  for (const auto& m : mem)
    FUZZ_CHECK(!m.name.empty() && m.name.find(":") == std::string_view::npos);
  std::vector<orbisk::probes::mem::VmstatLine> vm;
  orbisk::probes::mem::ParseVmstatLines(text, vm);
  for (const auto& v : vm) FUZZ_CHECK(!v.name.empty());
  std::vector<orbisk::probes::net::NetDevRow> dev;
  orbisk::probes::net::ParseNetDevRows(text, dev);
  for (const auto& d : dev) FUZZ_CHECK(!d.name.empty());
  return 0;
}
