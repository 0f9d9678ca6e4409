#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>

#include "base/worker_pool.hpp"
#include "http/deferred_work.hpp"

namespace orbisk::http {

/// Where asynchronous work runs (see AsyncStart): the server's single I/O thread, for its sockets
/// and timers, and the bounded worker pool, for what blocks.
struct Executors {
  boost::asio::any_io_executor io;
  base::WorkerPool& pool;
};

}  // namespace orbisk::http
