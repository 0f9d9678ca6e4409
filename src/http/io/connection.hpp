#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/io/server_state.hpp"

namespace orbisk::http {

/// Serves a connection just accepted, on its own strand (the socket's executor), until it ends:
/// requests are read, answered and written one after the other, over one buffer, so pipelined
/// requests wait in the buffer and are answered in order. The connection takes its place among
/// the open connections at once (state.slots), which may close it later to make room while it
/// waits for its client.
void StartConnection(asio::ip::tcp::socket socket, ServerState& state);

}  // namespace orbisk::http
