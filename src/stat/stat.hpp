#pragma once

#include <chrono>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/cpu/cpu.hpp"
#include "probes/net/net.hpp"
#include "stat/document.hpp"
#include "stat/sources.hpp"

namespace orbisk::stat {

/// The sampling window: the second samples are taken this long after the call began.
inline constexpr std::chrono::milliseconds kWindow{500};

/// The first CPU and network samples of a status call.
struct FirstSamples {
  std::vector<probes::cpu::TimesStat> cpu;
  std::vector<probes::net::IOCountersStat> net;
};

/// Takes the first samples below `roots` (those the environment names at the call unless given).
/// Blocking (reads files): run it off the I/O threads.
Result<FirstSamples> TakeFirstSamples(
    const probes::common::HostPaths& roots = probes::common::HostPaths::FromEnvironment());

/// Everything after the window: the second samples, memory, swap, the cpu and net sections, the
/// host record and the disk sections, from `sources` (the environment's roots and the bounded
/// statfs unless given). The first failing probe's error is returned unchanged. Blocking (reads
/// files, statfs, may run external commands): run it off the I/O threads.
Result<StatusDocument> CompleteStat(const FirstSamples& first,
                                    const Sources& sources = Sources::FromEnvironment());

}  // namespace orbisk::stat
