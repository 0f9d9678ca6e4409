#include "http/io/serve.hpp"

#include <errno.h>
#include <signal.h>

#include <optional>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

// One listening socket and how its console lines name it.
struct Listening {
  asio::ip::tcp::acceptor acceptor;
  std::string where;
};

// The sockets of options.listen, or the one of every address. Returns the exit status of a
// failure: 2 for a listed address the host does not have (the setting is wrong), otherwise 1.
int OpenListening(const asio::strand<asio::io_context::executor_type>& control,
                  const ServerOptions& options, std::vector<Listening>& listening) {
  listening.reserve(std::max<std::size_t>(options.listen.size(), 1));
  if (options.listen.empty()) {
    listening.push_back({asio::ip::tcp::acceptor(control), ":" + std::to_string(options.port)});
    return Listen(listening.back().acceptor, options.port) ? 0 : 1;
  }
  // With port 0 the first socket's port, chosen by the system, is every socket's port.
  std::int32_t port = options.port;
  for (const ListenAddress& address : options.listen) {
    listening.push_back({asio::ip::tcp::acceptor(control), HostPort(address, port)});
    asio::ip::tcp::acceptor& acceptor = listening.back().acceptor;
    if (int err = ListenAt(acceptor, address, port)) return err == EADDRNOTAVAIL ? 2 : 1;
    boost::system::error_code ec;
    if (port == 0) port = acceptor.local_endpoint(ec).port();
  }
  return 0;
}

}  // namespace

int Serve(const Router& router, const ServerOptions& options) {
  // A client that goes away must not kill the process: socket writes already pass
  // MSG_NOSIGNAL, and console writes then see EPIPE instead of the signal.
  ::signal(SIGPIPE, SIG_IGN);

  ServerState state(router, options, RaiseDescriptorLimit());
  asio::io_context& ioc = state.ioc;
  auto control = asio::make_strand(ioc);
  std::vector<Listening> listening;
  if (int failed = OpenListening(control, options, listening)) {
    base::FlushConsole(std::chrono::steady_clock::now() + options.stop_grace);
    return failed;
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
    for (Listening& socket : listening) socket.acceptor.close(ignored);
    state.StopIfDrained();
    grace.expires_after(options.stop_grace);
    grace.async_wait([&ioc](const boost::system::error_code& wait_ec) {
      if (!wait_ec) ioc.stop();
    });
  });
  for (Listening& socket : listening) {
    asio::co_spawn(control, AcceptLoop(socket.acceptor, state, socket.where), LogEscaped);
  }
  std::optional<tls::TlsRenewal> renewal;
  if (options.tls != nullptr)
    renewal.emplace(control, state.pool, *options.tls, options.certificate_check_interval);

  // One I/O thread: it only parses heads, routes and writes answers, and with one thread Asio's
  // scheduler takes no locks.
  RunLogged(ioc);

  // Work still queued on the pool is dropped; a step already running is waited for (each has
  // its own deadline).
  state.torn_down = true;
  state.pool.Stop();
  state.pool.Join();
  // Console lines still queued get what is left of the grace: an output that does not drain
  // must not keep the process alive.
  base::FlushConsole(grace_ends.value_or(std::chrono::steady_clock::now() + options.stop_grace));
  return 0;
}

}  // namespace orbisk::http
