#include "http/io/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"
#include "http/io/deferred_async.hpp"
#include "http/io/endpoint_text.hpp"
#include "http/io/head_parser.hpp"
#include "http/io/watched_work.hpp"
#include "http/io/websocket_session.hpp"
#include "http/recovery.hpp"
#include "http/response_head.hpp"
#include "tls/io/stream.hpp"

namespace orbisk::http {
namespace {

using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using tls::TlsStream;
using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 16 * 1024;
// Room for the first bytes of the next request on a kept-alive connection: the head reader
// reads on as far as a larger head needs, and with hundreds of connections open a read-sized
// room would cost megabytes.
constexpr std::size_t kIdleReadBytes = 1024;
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
constexpr auto kDrainTime = 2s;
constexpr std::string_view kPlainHttpOnTlsBody =
    "400 Bad Request: this is an HTTPS server; use https://";

// What a drop decided by the slots closes: the socket of the stream that serves the connection,
// once that stream exists. Touched only on the connection's strand.
class DropTarget {
 public:
  void Bind(tcp::socket* socket) {
    socket_ = socket;
    if (dropped_) Close();
  }
  void Close() {
    dropped_ = true;
    beast::error_code ignored;
    if (socket_ != nullptr) socket_->close(ignored);
  }

 private:
  tcp::socket* socket_ = nullptr;
  bool dropped_ = false;
};

// Points the drop target at a stream's socket for as long as the stream lives.
class Bound {
 public:
  Bound(DropTarget& target, tcp::socket& socket) : target_(target) { target_.Bind(&socket); }
  ~Bound() { target_.Bind(nullptr); }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

 private:
  DropTarget& target_;
};

// The TCP stream under a connection, plain or TLS: it holds the time-outs and the socket.
template <class Stream>
beast::tcp_stream& Tcp(Stream& stream) {
  return beast::get_lowest_layer(stream);
}

// Whether the time-out of a connection's first request head runs already when its requests are
// served: over TLS it started at accept, with the handshake's.
enum class FirstHead { kStartItsTimeOut, kTimeOutRuns };

// Writes all of `head` and then `body` (a gather write: a large body is not copied behind its
// head), abandoning the write when no byte has gone out for the write time-out.
template <class Stream>
awaitable<beast::error_code> WriteAll(Stream& stream, std::string_view head, std::string_view body,
                                      std::chrono::milliseconds write_timeout) {
  beast::error_code ec;
  while (!head.empty() || !body.empty()) {
    Tcp(stream).expires_after(write_timeout);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head.data(), head.size()),
                                                    asio::buffer(body.data(), body.size())};
    const std::size_t sent =
        co_await stream.async_write_some(buffers, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    const std::size_t from_head = std::min(sent, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(sent - from_head);
  }
  Tcp(stream).expires_never();
  co_return ec;
}

template <class Stream>
awaitable<beast::error_code> WriteAll(Stream& stream, const std::string& bytes,
                                      std::chrono::milliseconds write_timeout) {
  co_return co_await WriteAll(stream, bytes, {}, write_timeout);
}

// Closes after the last answer: stop sending, then read and drop what the client still sends
// (at most 2 s or 16 MiB), so that closing with unread input does not reset the connection and
// destroy the answer before the client has read it. Over TLS, the close is announced first
// (close_notify), within the same 2 s.
template <class Stream>
awaitable<void> LingeringClose(Stream& stream) {
  beast::error_code ec;
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    Tcp(stream).expires_after(kDrainTime);
    co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
  }
  tcp::socket& socket = Tcp(stream).socket();
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec && socket.is_open()) {
    std::vector<char> sink(kReadChunk);
    std::size_t drained = 0;
    Tcp(stream).expires_after(kDrainTime);
    while (drained < kDrainBytes) {
      drained += co_await Tcp(stream).async_read_some(asio::buffer(sink),
                                                      asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
  }
  Tcp(stream).expires_never();
  Tcp(stream).socket().close(ec);
}

// Answers a request that cannot be served (400, 431) and closes the connection.
template <class Stream>
awaitable<void> Refuse(Stream& stream, int status, const ServerOptions& options,
                       std::string_view body = {}) {
  Response response;
  response.status = status;
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.body = body.empty() ? std::to_string(status) + " " + std::string(StatusText(status))
                               : std::string(body);
  std::string bytes =
      ResponseHead(response, ConnectionHeader::kClose, HttpDate(std::time(nullptr))) +
      response.body;
  beast::error_code ec = co_await WriteAll(stream, bytes, options.write_timeout);
  if (ec) {
    Tcp(stream).socket().close(ec);
    co_return;
  }
  co_await LingeringClose(stream);
}

// Runs deferred work: the blocking steps and the window on the pool (or a network test on the
// I/O context, cancelled when the client leaves), then the end under the recovery handler on
// this connection's strand. True when the client's later input was partly dropped meanwhile, so
// that this answer must be the connection's last.
template <class Stream>
awaitable<bool> RunDeferred(ServerState& state, Stream& stream, beast::flat_buffer& buffer,
                            const Request& request, Exchange& exchange) {
  DeferredWork& work = *exchange.deferred;
  if (auto* async = std::get_if<AsyncStart>(&work.mode)) {
    auto read_some = [&stream](asio::mutable_buffer into, auto done) {
      stream.async_read_some(into, std::move(done));
    };
    auto cancel_read = [&stream] {
      beast::error_code ignored;
      Tcp(stream).socket().cancel(ignored);
    };
    WatchedOutcome watched =
        co_await RunWatched(state.executors, *async, read_some, cancel_read, buffer);
    if (watched.client_gone) {
      exchange.deferred.reset();
      exchange.response.drop = true;
      co_return false;
    }
    state.router.Finish(request, exchange, watched.failure);
    co_return watched.input_dropped;
  }
  PoolScheduler scheduler(state.pool);
  StepsOutcome outcome =
      co_await AsyncBlockingSteps(scheduler, std::get<BlockingSteps>(work.mode), use_awaitable);
  state.router.Finish(request, exchange, outcome.failure);
  co_return false;
}

// The requests of one connection, plain or TLS: read, answered and written one after the other,
// over one buffer. `first_head`: whether the first head's time-out already runs (over TLS it
// started at accept and covers the handshake too).
template <class Stream>
awaitable<void> ServeRequests(Stream& stream, beast::flat_buffer& buffer, ServerState& state,
                              ConnectionSlots::Slot& slot, const std::string& local,
                              const std::string& remote, FirstHead first_head) {
  const ServerOptions& options = state.options;
  beast::error_code ec;
  bool first = true;

  while (!state.stopping.load()) {
    if (!first && buffer.size() == 0) {
      // Between keep-alive requests: wait for the next request's first bytes.
      Tcp(stream).expires_after(options.idle_timeout);
      std::size_t n = co_await stream.async_read_some(buffer.prepare(kIdleReadBytes),
                                                      asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;  // closed by the client, or idle too long
      buffer.commit(n);
    }
    if (!first || first_head == FirstHead::kStartItsTimeOut) {
      Tcp(stream).expires_after(options.head_timeout);
    }
    first = false;

    HeadParser parser;
    std::size_t head_bytes = co_await beast::http::async_read_header(
        stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec == beast::http::error::header_limit || (!ec && head_bytes > kMaxHeadBytes)) {
      co_await Refuse(stream, 431, options);
      co_return;
    }
    if (ec) {
      if (IsMalformed(ec)) co_await Refuse(stream, 400, options);
      co_return;  // closed, reset, or no complete head in time
    }

    // The body is read and dropped before answering, so that the next request starts clean.
    // A client that waits for "100 Continue" gets the answer instead and the connection ends.
    const bool skip_body = !parser.is_done() && WaitsForContinue(parser.fields);
    while (!parser.is_done() && !skip_body) {
      Tcp(stream).expires_after(options.head_timeout);
      co_await beast::http::async_read_some(stream, buffer, parser,
                                            asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (IsMalformed(ec)) co_await Refuse(stream, 400, options);
        co_return;
      }
    }
    Tcp(stream).expires_never();

    const bool keep_alive = parser.keep_alive() && !skip_body;
    std::optional<Request> request =
        Request::Make(std::move(parser.method), std::move(parser.target), parser.version,
                      std::move(parser.fields));
    if (!request) {
      // A target that is not a path, or whose escapes cannot be decoded, is malformed.
      co_await Refuse(stream, 400, options);
      co_return;
    }

    bool close = false;
    {
      InFlight counted(state);
      ConnectionSlots::Busy busy(slot);  // not closed for room until its answer is written
      Exchange exchange = state.router.Dispatch(*request);
      auto* takeover =
          exchange.deferred ? std::get_if<StreamTakeover>(&exchange.deferred->mode) : nullptr;
      if (takeover != nullptr) {
        // The connection turns into a WebSocket and ends with it.
        co_await RunWebSocket(state.executors, *takeover, stream, *request, options.websocket_idle);
        co_return;
      }
      bool input_dropped = false;
      if (exchange.deferred) {
        input_dropped = co_await RunDeferred(state, stream, buffer, *request, exchange);
      }
      const Response& response = exchange.response;
      if (response.drop) {
        Tcp(stream).socket().close(ec);
        co_return;
      }
      close = !keep_alive || input_dropped || state.stopping.load();
      ConnectionHeader connection = close                    ? ConnectionHeader::kClose
                                    : request->version == 10 ? ConnectionHeader::kKeepAlive
                                                             : ConnectionHeader::kNone;
      const std::string head = ResponseHead(response, connection, HttpDate(std::time(nullptr)));
      std::string_view body = response.body;
      if (request->method == "HEAD") body = {};
      ec = co_await WriteAll(stream, head, body, options.write_timeout);
      if (ec) {
        if (IsBrokenConnection(ec)) {
          LogBrokenConnection(
              "write tcp " + local + "->" + remote + ": " + base::ToLower(ec.message()), *request);
        }
        Tcp(stream).socket().close(ec);
        co_return;
      }
    }
    if (close) {
      co_await LingeringClose(stream);  // no longer in flight: a stop does not wait for it
      co_return;
    }
    // A large head grew the buffer; give the memory back rather than keep it per connection.
    if (buffer.capacity() > kKeptBufferBytes) buffer.shrink_to_fit();
  }
}

// HTTPS: the handshake with the certificate in use at this moment, then the requests. The
// handshake has its own deadline from the accept; the head time-out runs from the accept as well
// and covers the first request head. The handshake waits without a thread, and stalled ones give
// way to newer ones past the handshake cap, so strangers that stall hold little.
awaitable<void> ServeTls(tcp::socket socket, ServerState& state, ConnectionSlots::Slot& slot,
                         DropTarget& target, const std::string& local, const std::string& remote) {
  const ServerOptions& options = state.options;
  const auto accepted = std::chrono::steady_clock::now();
  slot.StartHandshake();
  asio::ssl::context context = tls::ContextForNewStream(*options.tls);
  TlsStream stream(beast::tcp_stream(std::move(socket)), context);
  Bound bound(target, Tcp(stream).socket());
  Tcp(stream).expires_after(std::min(options.handshake_timeout, options.head_timeout));

  beast::flat_buffer buffer;
  const tls::TlsStart start = co_await tls::StartTls(stream, buffer, kIdleReadBytes);
  if (start == tls::TlsStart::kSilent) co_return;
  slot.EndHandshake();
  if (start == tls::TlsStart::kPlainHttp) {
    co_await Refuse(Tcp(stream), 400, options, kPlainHttpOnTlsBody);
    co_return;
  }
  if (start == tls::TlsStart::kRefused) co_return;
  Tcp(stream).expires_at(accepted + options.head_timeout);
  co_await ServeRequests(stream, buffer, state, slot, local, remote, FirstHead::kTimeOutRuns);
}

awaitable<void> Connection(tcp::socket socket, ConnectionSlots::Slot slot,
                           std::shared_ptr<DropTarget> target, ServerState& state) {
  beast::error_code ec;
  std::string local = EndpointText(socket.local_endpoint(ec));
  std::string remote = EndpointText(socket.remote_endpoint(ec));
  if (state.options.tls != nullptr) {
    co_await ServeTls(std::move(socket), state, slot, *target, local, remote);
    co_return;
  }
  beast::tcp_stream stream(std::move(socket));
  Bound bound(*target, stream.socket());
  beast::flat_buffer buffer;
  co_await ServeRequests(stream, buffer, state, slot, local, remote, FirstHead::kStartItsTimeOut);
}

}  // namespace

void StartConnection(tcp::socket socket, ServerState& state) {
  auto executor = socket.get_executor();
  auto target = std::make_shared<DropTarget>();
  ConnectionSlots::Slot slot =
      state.slots.Open([executor, weak = std::weak_ptr<DropTarget>(target)] {
        asio::post(executor, [weak] {
          if (std::shared_ptr<DropTarget> live = weak.lock()) live->Close();
        });
      });
  asio::co_spawn(executor, Connection(std::move(socket), std::move(slot), std::move(target), state),
                 [](std::exception_ptr failure) {
                   if (failure) LogPanic(failure);
                 });
}

}  // namespace orbisk::http
