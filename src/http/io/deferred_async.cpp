#include "http/io/deferred_async.hpp"

namespace orbisk::http {

void PoolScheduler::Post(Task task) { pool_.Post(std::move(task)); }

void PoolScheduler::PostAt(std::chrono::steady_clock::time_point when, Task task) {
  pool_.PostAt(when, std::move(task));
}

}  // namespace orbisk::http
