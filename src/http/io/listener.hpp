#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "http/io/server_state.hpp"
#include "http/listen_address.hpp"

namespace orbisk::http {

/// Opens the listening socket: [::]:port taking IPv4 too, or 0.0.0.0:port without IPv6. On
/// failure writes the reason to standard error and returns false.
bool Listen(asio::ip::tcp::acceptor& acceptor, std::int32_t port);

/// Opens the listening socket of one address of the `listen` setting. On failure writes
/// "listen tcp <address>:<port>: <step>: <reason>" to standard error and returns the error number
/// (0 on success).
int ListenAt(asio::ip::tcp::acceptor& acceptor, const ListenAddress& address, std::int32_t port);

/// Accepts connections until the acceptor closes or a stop begins, each on a strand of its own.
/// `where` names the socket in its console line (":8080", "127.0.0.1:8080").
/// A failed accept (descriptors run out) is reported once and retried shortly, never fatal.
/// Past the connection cap, every new connection makes room (state.slots); only while every
/// open connection is busy with a request does accepting pause.
asio::awaitable<void> AcceptLoop(asio::ip::tcp::acceptor& acceptor, ServerState& state,
                                 std::string where);

/// Writes the record of a failure that escaped a coroutine.
void LogEscaped(std::exception_ptr failure);

}  // namespace orbisk::http
