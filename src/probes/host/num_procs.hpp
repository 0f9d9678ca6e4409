#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host {

/// The number of processes: the entries of the proc root (`roots.Proc()`, the roots the
/// environment names at the call unless given) whose names are decimal numbers. One pass over the
/// directory, no status query per entry. Fails with the open or listing error, and then counts 0.
Result<std::uint64_t> NumProcs(
    const common::HostPaths& roots = common::HostPaths::FromEnvironment());

namespace detail {

/// NumProcs below the given roots.
Result<std::uint64_t> readNumProcs(const common::HostPaths& roots);

}  // namespace detail

}  // namespace orbisk::probes::host
