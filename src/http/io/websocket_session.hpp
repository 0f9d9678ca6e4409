#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>

#include "http/io/executors.hpp"
#include "http/router.hpp"

namespace orbisk::http {

/// The upgrade and the closing handshake each get this long.
inline constexpr std::chrono::seconds kWebSocketHandshake{10};
/// No WebSocket session outlives this, whatever its peer and its test do: the longest test (30 s)
/// with its margin (10 s), the closing handshake, and room.
inline constexpr std::chrono::seconds kWebSocketSessionBound{70};

/// Serves a request that asked for a WebSocket and carries a streamed network test
/// (`work.start`) over the connection's stream, plain (beast::tcp_stream) or TLS
/// (asio::ssl::stream of one): accepts the upgrade (Beast answers a malformed one itself),
/// starts the test, sends each of its messages as a text frame and closes with the code it
/// gives. The peer's pings are answered. A peer that closes, resets or stays silent for `idle`
/// (it is pinged at half of it) cancels the test. Returns once nothing uses the stream any more;
/// the connection then ends. Runs on the connection's executor.
template <class Stream>
boost::asio::awaitable<void> RunWebSocket(Executors& executors, StreamTakeover& work,
                                          Stream& stream, const Request& request,
                                          std::chrono::milliseconds idle);

}  // namespace orbisk::http
