#include "http/io/websocket_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "http/io/listener.hpp"

namespace orbisk::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;

// One session: the WebSocket over the connection's stream, the messages waiting to go out, and
// how it ends. Shared by the writer (the session's coroutine), the reader and the test's
// callbacks.
template <class Stream>
struct Session {
  explicit Session(Stream& stream)
      : ws(stream), wake(ws.get_executor()), bound(ws.get_executor()) {}

  void Wake() { wake.cancel(); }

  // Sleeps until Wake (or a stray wake-up: callers check their condition again).
  awaitable<void> Sleep() {
    boost::system::error_code ec;
    wake.expires_at(asio::steady_timer::time_point::max());
    co_await wake.async_wait(asio::redirect_error(use_awaitable, ec));
  }

  websocket::stream<Stream&> ws;
  asio::steady_timer wake;   // the writer sleeps on it; cancelled when there is news
  asio::steady_timer bound;  // ends the session outright at kWebSocketSessionBound
  std::deque<std::string> outgoing;
  std::optional<int> close_code;
  bool peer_gone = false;
  bool reader_done = false;
};

template <class Stream>
awaitable<void> ReadUntilGone(std::shared_ptr<Session<Stream>> session) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  // The peer's messages mean nothing here; reading them is what answers pings and notices a
  // close, a reset or silence.
  for (;;) {
    co_await session->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    buffer.consume(buffer.size());
  }
  session->peer_gone = true;
  session->reader_done = true;
  session->Wake();
}

}  // namespace

template <class Stream>
awaitable<void> RunWebSocket(Executors& executors, StreamTakeover& work, Stream& stream,
                             const Request& request, std::chrono::milliseconds idle) {
  beast::get_lowest_layer(stream).expires_never();  // the WebSocket's own timeouts rule now
  auto session = std::make_shared<Session<Stream>>(stream);
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = kWebSocketHandshake;
  timeouts.idle_timeout = idle;
  timeouts.keep_alive_pings = true;
  session->ws.set_option(timeouts);
  session->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "orbisk"); }));

  session->bound.expires_after(kWebSocketSessionBound);
  session->bound.async_wait(
      [weak = std::weak_ptr<Session<Stream>>(session)](const boost::system::error_code& ec) {
        auto s = weak.lock();
        if (ec || !s) return;
        boost::system::error_code ignored;
        beast::get_lowest_layer(s->ws).socket().close(ignored);
        s->peer_gone = true;
        s->Wake();
      });

  beast::http::request<beast::http::empty_body> upgrade;
  upgrade.method_string(request.method);
  upgrade.target(request.target);
  upgrade.version(request.version);
  for (const auto& [name, value] : request.headers) upgrade.insert(name, value);
  boost::system::error_code ec;
  co_await session->ws.async_accept(upgrade, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    session->bound.cancel();
    co_return;
  }

  auto executor = co_await asio::this_coro::executor;
  std::weak_ptr<Session<Stream>> weak = session;
  auto send = [executor, weak](std::string message) {
    asio::post(executor, [weak, message = std::move(message)]() mutable {
      if (auto s = weak.lock()) {
        s->outgoing.push_back(std::move(message));
        s->Wake();
      }
    });
  };
  auto close = [executor, weak](int code) {
    asio::post(executor, [weak, code] {
      if (auto s = weak.lock()) {
        s->close_code = code;
        s->Wake();
      }
    });
  };
  std::function<void()> cancel = work.start(executors, send, close);
  asio::co_spawn(executor, ReadUntilGone(session), LogEscaped);

  for (;;) {
    while (!session->outgoing.empty() && !session->peer_gone) {
      session->ws.text(true);
      co_await session->ws.async_write(asio::buffer(session->outgoing.front()),
                                       asio::redirect_error(use_awaitable, ec));
      session->outgoing.pop_front();
      if (ec) session->peer_gone = true;
    }
    if (session->peer_gone) {
      if (!session->close_code && cancel) cancel();
      break;
    }
    if (session->close_code) {
      co_await session->ws.async_close(
          websocket::close_reason(static_cast<std::uint16_t>(*session->close_code)),
          asio::redirect_error(use_awaitable, ec));
      break;
    }
    co_await session->Sleep();
  }
  // The stream belongs to the connection: the reader must be done with it before this returns.
  // Closing the socket ends its read at once.
  beast::get_lowest_layer(session->ws).socket().close(ec);
  while (!session->reader_done) co_await session->Sleep();
  session->bound.cancel();
}

template awaitable<void> RunWebSocket(Executors&, StreamTakeover&, beast::tcp_stream&,
                                      const Request&, std::chrono::milliseconds);
template awaitable<void> RunWebSocket(Executors&, StreamTakeover&,
                                      asio::ssl::stream<beast::tcp_stream>&, const Request&,
                                      std::chrono::milliseconds);

}  // namespace orbisk::http
