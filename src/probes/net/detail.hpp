#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/net/net.hpp"

namespace orbisk::probes::net::detail {

/// One record per interface line of net/dev (the two header lines skipped). Lines without a
/// colon, without a name or with fewer than 13 counters are skipped; a counter that is not a
/// number ends the parse with the records so far and the parser's error.
Result<std::vector<IOCountersStat>> parseNetDev(const std::vector<std::string>& lines);

/// Folds the list into one record named "all". The FIFO counters are not summed and stay 0.
Result<std::vector<IOCountersStat>> getIOCountersAll(const std::vector<IOCountersStat>& list);

/// IOCounters below the given roots: reads roots.Proc("net/dev").
Result<std::vector<IOCountersStat>> readIOCounters(const common::HostPaths& roots,
                                                   bool perInterface);

}  // namespace orbisk::probes::net::detail
