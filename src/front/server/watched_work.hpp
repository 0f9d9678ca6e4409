#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <exception>

#include "front/network_test_runner.hpp"
#include "front/router.hpp"

namespace orbisk::front::server {

/// How watched work ended: the client left first, or what starting the work threw, or neither.
/// A struct, since Asio would rethrow a bare exception_ptr completion inside the coroutine.
struct WatchedOutcome {
  bool client_gone = false;
  std::exception_ptr failure;
};

/// Runs the asynchronous part of deferred work (a network test) while watching the client's
/// connection: when the client closes or resets it, the work is cancelled at once. Bytes the
/// client sends meanwhile (a pipelined request) are kept in `buffer` for the connection to read
/// next; past 64 KiB of them the watch ends and the test runs on. Runs on the connection's
/// executor, the single I/O thread's.
boost::asio::awaitable<WatchedOutcome> RunWatched(NetworkTestRunner& tests, DeferredWork& work,
                                                  boost::asio::ip::tcp::socket& socket,
                                                  boost::beast::flat_buffer& buffer);

}  // namespace orbisk::front::server
