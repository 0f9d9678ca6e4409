#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <exception>
#include <functional>

#include "http/io/executors.hpp"

namespace orbisk::http {

/// How watched work ended: the client left first, or what starting the work threw, or neither.
/// A struct, since Asio would rethrow a bare exception_ptr completion inside the coroutine.
struct WatchedOutcome {
  bool client_gone = false;
  /// The client sent more than the buffer keeps: the bytes past it were dropped, so the
  /// connection cannot go on after this answer.
  bool input_dropped = false;
  std::exception_ptr failure;
};

/// Reads some bytes from the client's stream (plain or TLS) into the buffer, then calls back.
using ReadSome =
    std::function<void(boost::asio::mutable_buffer,
                       std::function<void(const boost::system::error_code&, std::size_t)>)>;

/// Runs the asynchronous part of deferred work (a network test) while watching the client's
/// connection: when the client closes or resets it, the work is cancelled at once. Bytes the
/// client sends meanwhile (a pipelined request) are read through the connection's own stream,
/// so TLS records are decrypted as usual, and kept in `buffer` for the connection to parse next;
/// past 64 KiB of them the rest is read and dropped (`input_dropped`), so that the watch still
/// sees the client leave. `cancel_read` cancels a pending read;
/// the watch resumes its caller only once that read has completed, so the stream never has two
/// reads at once. Runs on the connection's executor, the single I/O thread's.
boost::asio::awaitable<WatchedOutcome> RunWatched(Executors& executors, AsyncStart& work,
                                                  ReadSome read_some,
                                                  std::function<void()> cancel_read,
                                                  boost::beast::flat_buffer& buffer);

}  // namespace orbisk::http
