#include "http/io/serve.hpp"

#include <signal.h>

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <optional>

#include "base/console.hpp"
#include "http/descriptor_limit.hpp"
#include "http/io/listener.hpp"
#include "http/io/server_state.hpp"
#include "http/recovery.hpp"
#include "tls/io/renewal.hpp"

namespace orbisk::http {
namespace {

namespace asio = boost::asio;

// Runs the I/O loop until it is stopped; a failed handler is recorded and must not stop serving.
void RunLogged(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      LogPanic(std::current_exception());
    }
  }
}

}  // namespace

int Serve(const Router& router, const ServerOptions& options) {
  // A client that goes away must not kill the process: socket writes already pass
  // MSG_NOSIGNAL, and console writes then see EPIPE instead of the signal.
  ::signal(SIGPIPE, SIG_IGN);

  ServerState state(router, options, RaiseDescriptorLimit());
  asio::io_context& ioc = state.ioc;
  auto control = asio::make_strand(ioc);
  asio::ip::tcp::acceptor acceptor(control);
  if (!Listen(acceptor, options.port)) {
    base::FlushConsole(std::chrono::steady_clock::now() + options.stop_grace);
    return 1;
  }
  auto keep_running = asio::make_work_guard(ioc);

  asio::signal_set signals(control, SIGINT, SIGTERM);
  asio::steady_timer grace(control);
  std::optional<std::chrono::steady_clock::time_point> grace_ends;
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    grace_ends = std::chrono::steady_clock::now() + options.stop_grace;
    state.stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    state.StopIfDrained();
    grace.expires_after(options.stop_grace);
    grace.async_wait([&ioc](const boost::system::error_code& wait_ec) {
      if (!wait_ec) ioc.stop();
    });
  });
  asio::co_spawn(control, AcceptLoop(acceptor, state), LogEscaped);
  std::optional<tls::TlsRenewal> renewal;
  if (options.tls != nullptr)
    renewal.emplace(control, state.pool, *options.tls, options.certificate_check_interval);

  // One I/O thread: it only parses heads, routes and writes answers, and with one thread Asio's
  // scheduler takes no locks.
  RunLogged(ioc);

  // Work still queued on the pool is dropped; a step already running is waited for (each has
  // its own deadline).
  state.torn_down = true;
  state.pool.stop();
  state.pool.join();
  // Console lines still queued get what is left of the grace: an output that does not drain
  // must not keep the process alive.
  base::FlushConsole(grace_ends.value_or(std::chrono::steady_clock::now() + options.stop_grace));
  return 0;
}

}  // namespace orbisk::http
