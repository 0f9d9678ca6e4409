#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <atomic>
#include <boost/asio/io_context.hpp>

#include "base/worker_pool.hpp"
#include "http/connection_slots.hpp"
#include "http/io/executors.hpp"
#include "http/io/serve.hpp"
#include "http/router.hpp"

namespace orbisk::http {

namespace asio = boost::asio;

/// What one Serve call owns: the I/O context, the worker pool, the count of
/// answers in progress that a stop waits for, and the open connections under their caps. Members
/// are destroyed in reverse order: the pool first (its handlers post into the I/O context), then
/// the I/O context, whose destruction ends the connections still open, which touch the counters
/// and the slots declared before it.
class ServerState {
 public:
  /// `descriptor_limit`: the soft limit on open descriptors, which sets the connection cap
  /// unless the options give one.
  ServerState(const Router& router, const ServerOptions& options, std::size_t descriptor_limit);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const Router& router;
  const ServerOptions& options;
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> torn_down{false};  // serving is over; the I/O context is going away
  ConnectionSlots slots;
  asio::io_context ioc{1};
  base::WorkerPool pool;
  Executors executors{ioc.get_executor(), pool};  // for asynchronous work

  /// Ends the I/O loop once a stop was asked for and no answer is in progress.
  void StopIfDrained();
};

/// Counts a request from its complete head until its answer is written, so that a stop can wait
/// for the answers in progress.
class InFlight {
 public:
  explicit InFlight(ServerState& state) : state_(state) { ++state_.in_flight; }
  ~InFlight() {
    --state_.in_flight;
    state_.StopIfDrained();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  ServerState& state_;
};

}  // namespace orbisk::http
