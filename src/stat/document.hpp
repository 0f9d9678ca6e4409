#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "probes/host/host.hpp"
#include "probes/mem/mem.hpp"
#include "stat/disk_report.hpp"

namespace orbisk::stat {

/// Bytes per second in each direction.
struct Rates {
  double in = 0;
  double out = 0;
};

/// Cumulative byte counters in each direction.
struct Totals {
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

/// One interface: its rates over the window and its counters at the second sample.
struct InterfaceFigures {
  Rates delta;
  Totals total;
};

/// Busy fractions over the window: all processors together, and each processor.
struct CpuSection {
  double multi = 0;
  std::vector<double> single;
};

/// Per-interface figures keyed by name, and the aggregates of every interface but "lo".
struct NetSection {
  std::map<std::string, InterfaceFigures> devices;
  Rates delta;
  Totals total;
};

struct MemSection {
  probes::mem::VirtualMemoryStat virtual_memory;
  probes::mem::SwapMemoryStat swap;
};

/// The status document behind /stat and /walled, built afresh for every request.
struct StatusDocument : DiskSections {
  bool walled = false;
  CpuSection cpu;
  NetSection net;
  MemSection mem;
  probes::host::InfoStat host;
};

}  // namespace orbisk::stat
