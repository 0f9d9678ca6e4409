#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::net {

/// Traffic counters of one network interface, raw as the kernel counts them since the interface
/// came up (bytes and packets), or their sum under the name "all".
struct IOCountersStat {
  std::string Name;
  std::uint64_t BytesSent = 0;
  std::uint64_t BytesRecv = 0;
  std::uint64_t PacketsSent = 0;
  std::uint64_t PacketsRecv = 0;
  std::uint64_t Errin = 0;
  std::uint64_t Errout = 0;
  std::uint64_t Dropin = 0;
  std::uint64_t Dropout = 0;
  std::uint64_t Fifoin = 0;
  std::uint64_t Fifoout = 0;
};

/// Reads roots.Proc("net/dev"), the roots the environment names at the call unless given: see
/// IOCountersByFile. Safe to call from several threads at once.
Result<std::vector<IOCountersStat>> IOCounters(
    bool perInterface, const common::HostPaths& roots = common::HostPaths::FromEnvironment());

/// Reads the counters of a file laid out like /proc/net/dev. With `perInterface` one record per
/// interface line in file order, otherwise one record "all" holding the sums. Fails with the open
/// error and no list when the file cannot be read, or with the number parser's error and the
/// records of the lines before the bad one.
Result<std::vector<IOCountersStat>> IOCountersByFile(bool perInterface,
                                                     const std::string& filename);

}  // namespace orbisk::probes::net
