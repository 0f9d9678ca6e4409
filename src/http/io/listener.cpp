/*
 * Opens listening sockets and turns what arrives on them into connections. An acceptor must first
 * be opened, bound and put into listening state by Listen or ListenAt; AcceptLoop then takes
 * sockets from it and passes each to StartConnection. The loop shares the acceptor and ServerState
 * with the code that stops the server: closing the one or setting the stopping flag in the other
 * ends it.
 */
#include "http/io/listener.hpp"

#include <errno.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/error.hpp"
#include "http/io/close_on_exec.hpp"
#include "http/io/connection.hpp"
#include "http/recovery.hpp"

namespace orbisk::http {
namespace {

using tcp = asio::ip::tcp;
using asio::use_awaitable;
using namespace std::chrono_literals;

constexpr auto kAcceptBackoff = 75ms;

}  // namespace

// Given to co_spawn as completion handler, so it also runs when the coroutine ends normally; the
// pointer is then null and nothing is written.
void LogEscaped(std::exception_ptr failure) {
  if (failure) LogPanic(failure);
}

// The acceptor and the state are held by reference across suspensions and must outlive the
// coroutine; `where` is its own copy.
asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, ServerState& state, std::string where) {
  bool reported = false;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await AcceptCloseOnExec(acceptor, asio::make_strand(state.ioc), ec);
    // Tested before ec: closing the acceptor completes the pending accept with an error, which
    // would otherwise be reported and retried. A socket accepted just as the stop began is closed
    // by its destructor.
    if (!acceptor.is_open() || state.stopping.load()) co_return;
    if (ec) {
      // Out of descriptors or any other trouble: never stop serving, try again shortly.
      if (!reported) {
        base::WriteStderr("accept tcp " + where + ": " + ErrnoText(ec.value()) + "; retrying\n");
        reported = true;
      }
      // Without the pause, an accept that keeps failing at once would spin the I/O thread.
      asio::steady_timer backoff(co_await asio::this_coro::executor, kAcceptBackoff);
      co_await backoff.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    // A success ends the run of failures, so the next run gets a line of its own.
    reported = false;
    socket.set_option(tcp::no_delay(true), ec);
    StartConnection(std::move(socket), state);
    // The connection cap is reached and every connection is busy with a request: the next ones
    // wait in the backlog until one ends.
    while (state.slots.Full() && acceptor.is_open() && !state.stopping.load()) {
      // Polls: a freed slot or a stop is noticed at the next tick, about 75 ms later at worst.
      asio::steady_timer backoff(co_await asio::this_coro::executor, kAcceptBackoff);
      co_await backoff.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }
}

bool Listen(tcp::acceptor& acceptor, std::int32_t port) {
  auto fail = [port](std::string_view op, const boost::system::error_code& ec) {
    base::WriteStderr("listen tcp :" + std::to_string(port) + ": " + std::string(op) + ": " +
                      ErrnoText(ec.value()) + "\n");
    return false;
  };
  // Checked before the narrowing cast, which would turn 65536 into 0, a port the system chooses.
  // Port 0 itself is accepted.
  if (port < 0 || port > 65535) {
    base::WriteStderr("listen tcp :" + std::to_string(port) + ": invalid port\n");
    return false;
  }
  const auto port_number = static_cast<unsigned short>(port);
  boost::system::error_code ec;
  for (const tcp protocol : {tcp::v6(), tcp::v4()}) {
    // On the IPv4 pass this releases the IPv6 socket whose bind was refused, so that the acceptor
    // can be opened again.
    acceptor.close(ec);
    OpenCloseOnExec(acceptor, protocol, ec);
    if (ec) {
      if (protocol == tcp::v6()) continue;
      return fail("socket", ec);
    }
    if (protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    // Must precede bind. A refused option is not fatal, since bind overwrites ec.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(tcp::endpoint(protocol, port_number), ec);
    if (ec) {
      // A host with IPv6 switched off refuses the address; anything else is final.
      if (protocol == tcp::v6() &&
          (ec.value() == EADDRNOTAVAIL || ec == asio::error::address_family_not_supported)) {
        continue;
      }
      return fail("bind", ec);
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    return true;
  }
  return false;
}

int ListenAt(tcp::acceptor& acceptor, const ListenAddress& address, std::int32_t port) {
  auto fail = [&](std::string_view op, const boost::system::error_code& ec) {
    base::WriteStderr("listen tcp " + HostPort(address, port) + ": " + std::string(op) + ": " +
                      ErrnoText(ec.value()) + "\n");
    // Zero means success to the caller, so a failure without a number becomes EINVAL.
    return ec.value() != 0 ? ec.value() : EINVAL;
  };
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address.address, ec);
  if (ec) return fail("address", ec);
  const tcp protocol = address.ipv6 ? tcp::v6() : tcp::v4();
  OpenCloseOnExec(acceptor, protocol, ec);
  if (ec) return fail("socket", ec);
  // "::" beside IPv4 addresses leaves IPv4 to them; alone it takes IPv4 too, as the default does.
  if (address.ipv6) acceptor.set_option(asio::ip::v6_only(address.v6_only), ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(tcp::endpoint(ip, static_cast<unsigned short>(port)), ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return 0;
}

}  // namespace orbisk::http
