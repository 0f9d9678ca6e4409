#pragma once

#include <boost/asio/io_context.hpp>

#include "base/worker_pool.hpp"
#include "http/io/executors.hpp"

namespace orbisk::testing {

/// The server's executors for handler tests, which only pass them on to the tests they start:
/// nothing ever runs on them.
class IdleExecutors {
 public:
  operator http::Executors&() { return executors_; }

 private:
  boost::asio::io_context io_;
  base::WorkerPool pool_{1};
  http::Executors executors_{io_.get_executor(), pool_};
};

}  // namespace orbisk::testing
