#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace orbisk::probes::host {

/// The number of processes: the entries of the proc root (`HostProc()`) whose names are decimal
/// numbers. One pass over the directory, no status query per entry. Fails with the open or
/// listing error, and then counts 0.
Result<std::uint64_t> NumProcs();

}  // namespace orbisk::probes::host
