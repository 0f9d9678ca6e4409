// The only translation unit that includes Asio and Beast: they take most of the build time.
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include "front/http_server.hpp"

#include <errno.h>
#include <signal.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front/recovery.hpp"
#include "front/response_head.hpp"
#include "probes/common/error.hpp"
#include "probes/common/output.hpp"

namespace orbisk::front {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

// The I/O thread only parses heads, routes and writes answers; everything that blocks runs on
// the pool. One thread is enough for that, and with one thread Asio's scheduler takes no locks
// and wakes no second thread to take over the reactor after every event.
constexpr int kIoThreads = 1;
// Blocking work of the status answers (reading /proc and /sys, statfs, and the df and
// lsb_release fallbacks with their deadlines) runs here, never on an I/O thread. Each status
// request holds a thread only for its two short blocking steps, not for its 500 ms wait, so a
// few threads serve many concurrent requests; the spare ones keep answers flowing while some
// steps sit on a slow mount or a command near its deadline. Where platform detection runs
// lsb_release, the requests that overlap one run wait for it on their threads and share it:
// measured with 500 requests at once on a 2-core host that runs it, 16 threads answer the last
// of them after 0.85 s with 0.65 ms of command CPU per request, 8 threads after 1.2 s with
// 1.4 ms; without the command the pool size makes no difference (0.57 s), and 16 threads add
// about 1.5 MiB at the peak. The bound keeps a flood of requests from becoming a flood of
// threads: the excess waits in the pool's queue.
constexpr int kPoolThreads = 16;
// Beast checks its own limit per part of the head and not exactly; it only guards memory here,
// with room to spare, while the exact limit is checked on the count of head bytes.
constexpr std::uint32_t kParserHeadLimit = kMaxHeadBytes + 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// Room for the first bytes of the next request on a kept-alive connection. A request head is
// usually a few hundred bytes, and the head reader reads on as far as a larger one needs; the
// buffer keeps this room for the life of the connection, so with hundreds of connections open a
// read-sized room would cost megabytes.
constexpr std::size_t kIdleReadBytes = 1024;
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
constexpr auto kDrainTime = 2s;
constexpr auto kAcceptBackoff = 75ms;

// Stores the request line and the fields in plain strings (Beast's own field container cannot
// hold a value over 65,533 bytes and throws from inside the read) and discards any body.
class RequestParser : public http::basic_parser<true> {
 public:
  RequestParser() {
    header_limit(kParserHeadLimit);
    // An empty limit means "none" in the interface, but this Beast compares against it and
    // refuses every body; the largest value is the working way to set no limit.
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  std::string method;
  std::string target;
  int version = 11;
  HeaderList fields;

 private:
  void on_request_impl(http::verb, beast::string_view method_text, beast::string_view target_text,
                       int http_version, beast::error_code&) override {
    method.assign(method_text.data(), method_text.size());
    target.assign(target_text.data(), target_text.size());
    version = http_version;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    fields.emplace_back(std::string(name.data(), name.size()),
                        std::string(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

// Members are destroyed in reverse order: the pool first (its handlers post into the
// io_context), then the io_context, whose destruction ends the sessions still open, which touch
// the counters declared before it.
struct Server {
  Server(const Router& r, const ServerOptions& o)
      : router(r), options(o), ioc(kIoThreads), pool(kPoolThreads) {
    // The pool's timers need a reactor, and building one takes descriptors. Build it now: made
    // on the first status request, it could fail when the descriptors have run out, and a
    // failure inside that request's set-up would end the process.
    asio::steady_timer warm_up(pool.get_executor());
  }

  const Router& router;
  const ServerOptions& options;
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> torn_down{false};  // serving is over; the io_context is going away
  asio::io_context ioc;
  asio::thread_pool pool;

  void StopIfDrained() {
    if (stopping.load() && in_flight.load() == 0 && !torn_down.load()) ioc.stop();
  }
};

// Counts a request from its complete head until its answer is written, so that a stop can wait
// for the answers in progress.
class InFlight {
 public:
  explicit InFlight(Server& server) : server_(server) { ++server_.in_flight; }
  ~InFlight() {
    --server_.in_flight;
    server_.StopIfDrained();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  Server& server_;
};

struct Outcome {
  std::exception_ptr failure;
};

std::string EndpointText(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A request that cannot be parsed; the others are a closed connection or a time-out.
bool IsMalformed(const beast::error_code& ec) {
  static const beast::error_category& http_category =
      http::make_error_code(http::error::bad_target).category();
  return ec.category() == http_category && ec != http::error::end_of_stream &&
         ec != http::error::partial_message && ec != http::error::short_read;
}

bool WaitsForContinue(const HeaderList& fields) {
  for (const auto& [name, value] : fields) {
    if (Lower(name) == "expect" && Lower(value) == "100-continue") return true;
  }
  return false;
}

// Writes all of `bytes`, abandoning the write when no byte has gone out for the write time-out.
awaitable<beast::error_code> WriteAll(beast::tcp_stream& stream, const std::string& bytes,
                                      std::chrono::milliseconds write_timeout) {
  beast::error_code ec;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    stream.expires_after(write_timeout);
    sent += co_await stream.async_write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent),
                                             asio::redirect_error(use_awaitable, ec));
    if (ec) break;
  }
  stream.expires_never();
  co_return ec;
}

// Closes after the last answer: stop sending, then read and drop what the client still sends
// (at most 2 s or 16 MiB), so that closing with unread input does not reset the connection and
// destroy the answer before the client has read it.
awaitable<void> LingeringClose(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    std::vector<char> sink(kReadChunk);
    std::size_t drained = 0;
    stream.expires_after(kDrainTime);
    while (drained < kDrainBytes) {
      drained += co_await stream.async_read_some(asio::buffer(sink),
                                                 asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
  }
  stream.expires_never();
  stream.socket().close(ec);
}

// Answers a request that cannot be served (400, 431) and closes the connection.
awaitable<void> Refuse(beast::tcp_stream& stream, int status, const ServerOptions& options) {
  Response response;
  response.status = status;
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.body = std::to_string(status) + " " + std::string(StatusText(status));
  std::string bytes =
      ResponseHead(response, ConnectionHeader::kClose, HttpDate(std::time(nullptr))) +
      response.body;
  beast::error_code ec = co_await WriteAll(stream, bytes, options.write_timeout);
  if (ec) {
    stream.socket().close(ec);
    co_return;
  }
  co_await LingeringClose(stream);
}

// The blocking steps of one request's deferred work and the window between them, run without
// the connection: the window's timer is armed on the pool as soon as the work arrives, the first
// step runs on a pool thread, and whichever of the two ends last runs the second step on its own
// pool thread. Only the outcome goes back to the connection's strand. Each hand-over between
// threads wakes a sleeping one, and at one request every half second a wake costs far more than
// the work it carries; this way a request makes three (the first step, the window, the answer).
template <class Handler>
class BlockingSteps : public std::enable_shared_from_this<BlockingSteps<Handler>> {
 public:
  BlockingSteps(asio::thread_pool& pool, DeferredWork& work, Handler handler)
      : pool_(pool),
        timer_(pool.get_executor()),
        first_(std::move(work.first)),
        second_(std::move(work.second)),
        wait_until_(work.wait_until),
        handler_(std::move(handler)) {}

  void Start() {
    auto self = this->shared_from_this();
    if (wait_until_) {
      // Both the first step and the window must end before the second step.
      arrivals_left_ = 2;
      timer_.expires_at(*wait_until_);
      timer_.async_wait([self](const beast::error_code&) { self->Arrive(); });
    }
    asio::post(pool_, [self] { self->RunFirst(); });
  }

 private:
  void RunFirst() {
    bool proceed = true;
    try {
      if (first_) proceed = first_();
    } catch (...) {
      outcome_.failure = std::current_exception();
    }
    if (outcome_.failure || !proceed) {
      // Answered at once; the window's timer still fires later and then finds nothing to do.
      Complete();
      return;
    }
    Arrive();
  }

  void Arrive() {
    if (arrivals_left_.fetch_sub(1) != 1) return;
    try {
      if (second_) second_();
    } catch (...) {
      outcome_.failure = std::current_exception();
    }
    Complete();
  }

  void Complete() {
    auto executor = asio::get_associated_executor(handler_);
    asio::dispatch(executor, [handler = std::move(handler_), outcome = outcome_]() mutable {
      std::move(handler)(std::move(outcome));
    });
  }

  asio::thread_pool& pool_;
  asio::steady_timer timer_;
  std::function<bool()> first_;
  std::function<void()> second_;
  std::optional<std::chrono::steady_clock::time_point> wait_until_;
  Handler handler_;
  std::atomic<int> arrivals_left_{1};
  Outcome outcome_;
};

template <class Token>
auto AsyncBlockingSteps(asio::thread_pool& pool, DeferredWork& work, Token&& token) {
  return asio::async_initiate<Token, void(Outcome)>(
      [&pool, &work](auto handler) {
        using Steps = BlockingSteps<decltype(handler)>;
        std::make_shared<Steps>(pool, work, std::move(handler))->Start();
      },
      token);
}

// Runs deferred work: the blocking steps and the window off the connection, then the end under
// the recovery handler on this connection's strand.
awaitable<void> RunDeferred(Server& server, const Request& request, Exchange& exchange) {
  Outcome outcome = co_await AsyncBlockingSteps(server.pool, *exchange.deferred, use_awaitable);
  server.router.Finish(request, exchange, outcome.failure);
}

// One connection: requests are read, answered and written one after the other, over one
// buffer, so pipelined requests wait in the buffer and are answered in order.
awaitable<void> Session(tcp::socket socket, Server& server) {
  const ServerOptions& options = server.options;
  beast::error_code ec;
  std::string local = EndpointText(socket.local_endpoint(ec));
  std::string remote = EndpointText(socket.remote_endpoint(ec));
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  bool first = true;

  while (!server.stopping.load()) {
    if (!first && buffer.size() == 0) {
      // Between keep-alive requests: wait for the next request's first bytes.
      stream.expires_after(options.idle_timeout);
      std::size_t n = co_await stream.async_read_some(buffer.prepare(kIdleReadBytes),
                                                      asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;  // closed by the client, or idle too long
      buffer.commit(n);
    }
    first = false;

    stream.expires_after(options.head_timeout);
    RequestParser parser;
    std::size_t head_bytes = co_await http::async_read_header(
        stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec == http::error::header_limit || (!ec && head_bytes > kMaxHeadBytes)) {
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
      stream.expires_after(options.head_timeout);
      co_await http::async_read_some(stream, buffer, parser,
                                     asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (IsMalformed(ec)) co_await Refuse(stream, 400, options);
        co_return;
      }
    }
    stream.expires_never();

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
      InFlight counted(server);
      Exchange exchange = server.router.Dispatch(*request);
      if (exchange.deferred) co_await RunDeferred(server, *request, exchange);
      const Response& response = exchange.response;
      if (response.drop) {
        stream.socket().close(ec);
        co_return;
      }
      close = !keep_alive || server.stopping.load();
      ConnectionHeader connection = close                    ? ConnectionHeader::kClose
                                    : request->version == 10 ? ConnectionHeader::kKeepAlive
                                                             : ConnectionHeader::kNone;
      std::string bytes = ResponseHead(response, connection, HttpDate(std::time(nullptr)));
      if (request->method != "HEAD") bytes += response.body;
      ec = co_await WriteAll(stream, bytes, options.write_timeout);
      if (ec) {
        if (IsBrokenConnection(ec.message())) {
          LogBrokenConnection("write tcp " + local + "->" + remote + ": " + Lower(ec.message()),
                              *request);
        }
        stream.socket().close(ec);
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

void LogEscaped(std::exception_ptr failure) {
  if (failure) LogPanic(failure);
}

awaitable<void> AcceptLoop(tcp::acceptor& acceptor, Server& server) {
  bool reported = false;
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(server.ioc),
                                                        asio::redirect_error(use_awaitable, ec));
    if (!acceptor.is_open() || server.stopping.load()) co_return;
    if (ec) {
      // Out of descriptors or any other trouble: never stop serving, try again shortly.
      if (!reported) {
        probes::common::WriteStderr("accept tcp :" + std::to_string(server.options.port) + ": " +
                                    ErrnoText(ec.value()) + "; retrying\n");
        reported = true;
      }
      asio::steady_timer backoff(co_await asio::this_coro::executor, kAcceptBackoff);
      co_await backoff.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    reported = false;
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, Session(std::move(socket), server), LogEscaped);
  }
}

// Opens the listening socket: [::]:port taking IPv4 too, or 0.0.0.0:port without IPv6.
bool Listen(tcp::acceptor& acceptor, std::int32_t port) {
  auto fail = [port](std::string_view op, const beast::error_code& ec) {
    probes::common::WriteStderr("listen tcp :" + std::to_string(port) + ": " + std::string(op) +
                                ": " + ErrnoText(ec.value()) + "\n");
    return false;
  };
  if (port < 0 || port > 65535) {
    probes::common::WriteStderr("listen tcp :" + std::to_string(port) + ": invalid port\n");
    return false;
  }
  const auto port_number = static_cast<unsigned short>(port);
  beast::error_code ec;
  for (const tcp protocol : {tcp::v6(), tcp::v4()}) {
    acceptor.close(ec);
    acceptor.open(protocol, ec);
    if (ec) {
      if (protocol == tcp::v6()) continue;
      return fail("socket", ec);
    }
    if (protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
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

void RunLogged(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      LogPanic(std::current_exception());  // a failed handler must not stop the server
    }
  }
}

}  // namespace

int Serve(const Router& router, const ServerOptions& options) {
  // A client that goes away must not kill the process: socket writes already pass
  // MSG_NOSIGNAL, and console writes then see EPIPE instead of the signal.
  ::signal(SIGPIPE, SIG_IGN);

  Server server(router, options);
  asio::io_context& ioc = server.ioc;
  auto control = asio::make_strand(ioc);
  tcp::acceptor acceptor(control);
  if (!Listen(acceptor, options.port)) {
    probes::common::FlushConsole(std::chrono::steady_clock::now() + options.stop_grace);
    return 1;
  }
  auto keep_running = asio::make_work_guard(ioc);

  asio::signal_set signals(control, SIGINT, SIGTERM);
  asio::steady_timer grace(control);
  std::optional<std::chrono::steady_clock::time_point> grace_ends;
  signals.async_wait([&](const beast::error_code& ec, int) {
    if (ec) return;
    grace_ends = std::chrono::steady_clock::now() + options.stop_grace;
    server.stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    server.StopIfDrained();
    grace.expires_after(options.stop_grace);
    grace.async_wait([&ioc](const beast::error_code& wait_ec) {
      if (!wait_ec) ioc.stop();
    });
  });
  asio::co_spawn(control, AcceptLoop(acceptor, server), LogEscaped);

  std::vector<std::thread> threads;
  for (int i = 1; i < kIoThreads; ++i) threads.emplace_back([&ioc] { RunLogged(ioc); });
  RunLogged(ioc);
  for (auto& t : threads) t.join();

  // Work still queued on the pool is dropped; a step already running is waited for (each has
  // its own deadline).
  server.torn_down = true;
  server.pool.stop();
  server.pool.join();
  // Console lines still queued get what is left of the grace: an output that does not drain
  // must not keep the process alive.
  probes::common::FlushConsole(
      grace_ends.value_or(std::chrono::steady_clock::now() + options.stop_grace));
  return 0;
}

}  // namespace orbisk::front
