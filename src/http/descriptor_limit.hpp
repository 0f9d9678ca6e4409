#pragma once

#include <cstddef>

namespace orbisk::http {

/// Descriptors kept back from connections for the agent's own use: the files a status request
/// reads on each of the pool's threads, the pipes of `df` and `lsb_release`, the sockets of the
/// network tests (four path tests, one throughput test of up to eight streams), the certificate
/// files, and room for all of them at once several times over.
inline constexpr std::size_t kReservedDescriptors = 128;

/// Raises the soft limit on open descriptors to the hard one (a soft limit of 1,024 is kept for
/// programs that use select(), which the agent does not), and returns the soft limit in force
/// afterwards, as high as it could be made.
std::size_t RaiseDescriptorLimit();

/// The connections the agent keeps open at most under `limit` descriptors: the limit less
/// kReservedDescriptors, or less half of it below twice the reserve; at least one.
std::size_t ConnectionCapFor(std::size_t limit);

}  // namespace orbisk::http
