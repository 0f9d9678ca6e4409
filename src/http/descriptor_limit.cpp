/*
 * Raises the process's descriptor limit and derives a connection cap from it.
 */
#include "http/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace orbisk::http {

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::numeric_limits<std::size_t>::max();
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // On failure `limit` keeps the old soft value, which is then returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t ConnectionCapFor(std::size_t limit) {
  // A limit of 1024 gives 896, 100 gives 50, and 0 still gives 1.
  const std::size_t reserve = std::min(kReservedDescriptors, limit / 2);
  return std::max<std::size_t>(limit - reserve, 1);
}

}  // namespace orbisk::http
