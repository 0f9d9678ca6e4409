#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace orbisk::http {

namespace asio = boost::asio;

// Sockets that are close-on-exec from the moment they exist, so that no command the agent runs
// (df, lsb_release) inherits a listener or a client's connection: one left to a command that
// hangs would keep the port, and the client, after the agent is gone. Asio 1.74 opens and
// accepts without SOCK_CLOEXEC; these do what it does, with the flag.

/// Opens `acceptor` for `protocol`, as acceptor.open does.
void OpenCloseOnExec(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol,
                     boost::system::error_code& ec);

/// Opens `socket` for `protocol`, as socket.open does.
void OpenCloseOnExec(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol,
                     boost::system::error_code& ec);

/// The next connection on `acceptor` as a socket of `executor`, as async_accept gives it: a
/// connection aborted before it was taken is passed over, and any other failure (descriptors run
/// out) comes back in `ec` with a closed socket, as does a close of the acceptor meanwhile.
asio::awaitable<asio::ip::tcp::socket> AcceptCloseOnExec(asio::ip::tcp::acceptor& acceptor,
                                                         asio::any_io_executor executor,
                                                         boost::system::error_code& ec);

}  // namespace orbisk::http
