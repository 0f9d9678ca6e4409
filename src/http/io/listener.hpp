#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "http/io/server_state.hpp"

namespace orbisk::http {

/// Opens the listening socket: [::]:port taking IPv4 too, or 0.0.0.0:port without IPv6. On
/// failure writes the reason to standard error and returns false.
bool Listen(asio::ip::tcp::acceptor& acceptor, std::int32_t port);

/// Accepts connections until the acceptor closes or a stop begins, each on a strand of its own.
/// A failed accept (descriptors run out) is reported once and retried shortly, never fatal.
/// Past the connection cap, every new connection makes room (state.slots); only while every
/// open connection is busy with a request does accepting pause.
asio::awaitable<void> AcceptLoop(asio::ip::tcp::acceptor& acceptor, ServerState& state);

/// Writes the record of a failure that escaped a coroutine.
void LogEscaped(std::exception_ptr failure);

}  // namespace orbisk::http
