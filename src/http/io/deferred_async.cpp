#include "http/io/deferred_async.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orbisk::http {

void PoolScheduler::Post(Task task) { asio::post(pool_, std::move(task)); }

void PoolScheduler::PostAt(std::chrono::steady_clock::time_point when, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(pool_.get_executor(), when);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
}

}  // namespace orbisk::http
