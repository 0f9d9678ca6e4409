#include "remote_write/io/push_client.hpp"

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "base/duration_text.hpp"

namespace orbisk::remote_write::io {
namespace {

namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using tcp = asio::ip::tcp;
constexpr auto use_awaitable = asio::use_awaitable;

// A system error as the agent's messages write them ("connection refused"), others as their
// category words them.
std::string Text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  return ec.message();
}

// Opens `socket` close-on-exec from the start, so that no command the agent runs inherits a
// connection to the receiver (Asio 1.74 opens sockets without SOCK_CLOEXEC).
void OpenCloseOnExec(tcp::socket& socket, const tcp& protocol, error_code& ec) {
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec = error_code(errno, boost::system::system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

// The reason OpenSSL queued first (the cause; later ones name the layers it went through), or
// `fallback`.
std::string OpensslReason(const std::string& fallback) {
  const unsigned long code = ::ERR_peek_error();
  ::ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ::ERR_reason_error_string(code);
  return reason != nullptr ? reason : fallback;
}

// "setting: path: why": the file's opening error when it cannot be read, `what` otherwise.
Error FileError(const std::string& setting, const std::string& path, const std::string& what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ::ERR_clear_error();
    return Error::New(setting + ": " + path + ": " + ErrnoText(err));
  }
  ::close(fd);
  ::ERR_clear_error();  // OpenSSL's reasons ("unsupported", "PEM lib") say less than `what`
  return Error::New(setting + ": " + path + ": " + what);
}

// Beast 1.74 takes Boost's string_view.
boost::beast::string_view Bv(std::string_view s) { return {s.data(), s.size()}; }

PushAnswer Failed(std::string message) {
  PushAnswer answer;
  answer.error = Error::New(std::move(message));
  return answer;
}

}  // namespace

Result<std::shared_ptr<asio::ssl::context>> MakeTlsContext(const ClientSettings& settings) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  ::SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
  context->set_verify_mode(ssl::verify_peer);
  if (settings.tls_ca_file.empty()) {
    if (::SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return {{}, Error::New("the system's CA store: " + OpensslReason("cannot be read"))};
    }
  } else if (::SSL_CTX_load_verify_locations(ctx, settings.tls_ca_file.c_str(), nullptr) != 1) {
    return {
        {},
        FileError("tls_ca_file", settings.tls_ca_file, "no CA certificate in it (PEM expected)")};
  }
  const bool cert = !settings.tls_client_cert.empty(), key = !settings.tls_client_key.empty();
  if (cert != key) {
    return {{}, Error::New("tls_client_cert and tls_client_key must be given together")};
  }
  if (cert) {
    if (::SSL_CTX_use_certificate_chain_file(ctx, settings.tls_client_cert.c_str()) != 1) {
      return {{},
              FileError("tls_client_cert", settings.tls_client_cert,
                        "no certificate in it (PEM expected)")};
    }
    const bool key_read =
        ::SSL_CTX_use_PrivateKey_file(ctx, settings.tls_client_key.c_str(), SSL_FILETYPE_PEM) == 1;
    const bool mismatch =
        !key_read && ERR_GET_REASON(::ERR_peek_error()) == X509_R_KEY_VALUES_MISMATCH;
    if (!key_read && !mismatch) {
      return {{},
              FileError("tls_client_key", settings.tls_client_key,
                        "no private key in it (PEM expected)")};
    }
    if (mismatch || ::SSL_CTX_check_private_key(ctx) != 1) {
      ::ERR_clear_error();
      return {{},
              Error::New("tls_client_key: " + settings.tls_client_key +
                         ": the key does not belong to " + settings.tls_client_cert)};
    }
  }
  return {std::move(context), {}};
}

// The connection to the receiver, kept between requests while the receiver keeps it.
struct PushClient::Connection {
  explicit Connection(asio::any_io_executor executor) : socket(std::move(executor)) {}

  // False when the receiver closed the connection, or sent something unasked for (a TLS alert),
  // while it was idle: a request on it would be lost.
  bool StillOpen() {
    if (!socket.is_open()) return false;
    char byte;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  tcp::socket socket;
  std::optional<ssl::stream<tcp::socket&>> tls;
  boost::beast::flat_buffer buffer;
};

// One request: its deadline, its connection, and the one call of `done`.
struct PushClient::Attempt {
  explicit Attempt(asio::any_io_executor executor) : timer(executor), resolver(executor) {}

  // Ends the attempt with `answer` unless it has ended: stops every operation still running,
  // keeps the connection for the next request when `keep`, and hands the answer to `done` from
  // the executor.
  void Finish(PushAnswer answer, bool keep = false) {
    if (finished) return;
    finished = true;
    timer.cancel();
    resolver.cancel();
    if (keep && connection) {
      client->connection_ = std::move(connection);
    } else if (connection) {
      error_code ignored;
      connection->socket.close(ignored);
    }
    client->busy_ = false;
    asio::post(timer.get_executor(),
               [done = std::move(done), answer = std::move(answer)]() mutable {
                 done(std::move(answer));
               });
  }

  asio::steady_timer timer;
  tcp::resolver resolver;
  std::shared_ptr<Connection> connection;
  bool finished = false;
  Done done;
  std::shared_ptr<PushClient> client;
  http::request<http::string_body> request;
};

namespace {

// How one exchange on a connection ended.
struct Exchanged {
  PushAnswer answer;
  bool keep = false;   // the whole answer was read and the receiver keeps the connection
  bool stale = false;  // nothing came back: the receiver had closed the connection before
};

// The errors of a connection that the receiver closed while it was idle.
bool ClosedByPeer(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == ssl::error::stream_truncated;
}

// Writes the request and reads the answer on `stream`, plain or TLS.
template <class Stream, class Attempt>
asio::awaitable<Exchanged> Exchange(std::shared_ptr<Attempt> a, Stream& stream) {
  Exchanged out;
  error_code ec;
  co_await http::async_write(stream, a->request, asio::redirect_error(use_awaitable, ec));
  if (a->finished) co_return out;
  if (ec) {
    out.stale = ClosedByPeer(ec);
    out.answer = Failed("send the request: " + Text(ec));
    co_return out;
  }
  boost::beast::flat_buffer& buffer = a->connection->buffer;
  buffer.clear();
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBody);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (a->finished) co_return out;
  // The status and the start of the text are all that is used: an answer cut short past its
  // head still counts.
  const bool head_read = parser.is_header_done();
  if (ec && !(head_read && (ec == http::error::body_limit || ec == http::error::partial_message ||
                            ec == ssl::error::stream_truncated))) {
    out.stale = !parser.got_some() && ClosedByPeer(ec);
    out.answer = Failed((head_read ? "read the answer: " : "read the answer's head: ") + Text(ec));
    co_return out;
  }
  const auto& response = parser.get();
  out.answer.status = static_cast<int>(response.result_int());
  if (auto it = response.find(http::field::retry_after); it != response.end()) {
    out.answer.retry_after = std::string(it->value());
  }
  out.answer.body = response.body().substr(0, kMaxAnswerBody);
  out.keep = !ec && parser.is_done() && response.keep_alive() && buffer.size() == 0;
  co_return out;
}

// Resolves, connects and (for https) shakes hands on a new connection; an error, or none when
// the attempt ended meanwhile or the connection is ready.
template <class Attempt>
asio::awaitable<std::optional<std::string>> Open(std::shared_ptr<Attempt> a, const Url& url,
                                                 std::shared_ptr<asio::ssl::context> tls) {
  error_code ec;
  const std::string where = url.HostHeader();
  auto flags = tcp::resolver::numeric_service;
  if (url.host_is_ip) flags |= tcp::resolver::numeric_host;
  const tcp::resolver::results_type endpoints = co_await a->resolver.async_resolve(
      url.host, std::to_string(url.port), flags, asio::redirect_error(use_awaitable, ec));
  if (a->finished) co_return std::nullopt;
  if (ec) co_return "look up " + url.host + ": " + Text(ec);
  tcp::socket& socket = a->connection->socket;
  error_code last = asio::error::host_not_found;
  bool connected = false;
  for (const auto& entry : endpoints) {
    error_code ignored;
    socket.close(ignored);
    OpenCloseOnExec(socket, entry.endpoint().protocol(), ec);
    if (!ec) {
      co_await socket.async_connect(entry.endpoint(), asio::redirect_error(use_awaitable, ec));
      if (a->finished) co_return std::nullopt;
    }
    if (!ec) {
      connected = true;
      break;
    }
    last = ec;
  }
  if (!connected) co_return "connect to " + where + ": " + Text(last);
  if (!tls) co_return std::nullopt;

  auto& stream = a->connection->tls.emplace(socket, *tls);
  SSL* handle = stream.native_handle();
  // The receiver's certificate must name the host of the URL: its DNS name, or its address.
  X509_VERIFY_PARAM* param = ::SSL_get0_param(handle);
  ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (url.host_is_ip) {
    ::X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
  } else {
    ::X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
    ::SSL_set_tlsext_host_name(handle, url.host.c_str());
  }
  co_await stream.async_handshake(ssl::stream_base::client,
                                  asio::redirect_error(use_awaitable, ec));
  if (a->finished) co_return std::nullopt;
  if (ec) {
    const long verdict = ::SSL_get_verify_result(handle);
    std::string why = verdict != X509_V_OK ? std::string("certificate verify failed: ") +
                                                 ::X509_verify_cert_error_string(verdict)
                                           : Text(ec);
    ::ERR_clear_error();
    co_return "TLS handshake with " + where + ": " + why;
  }
  co_return std::nullopt;
}

}  // namespace

PushClient::PushClient(asio::any_io_executor executor, ClientSettings settings,
                       std::shared_ptr<asio::ssl::context> tls)
    : executor_(std::move(executor)), settings_(std::move(settings)), tls_(std::move(tls)) {}

Result<std::shared_ptr<PushClient>> PushClient::Make(asio::any_io_executor executor,
                                                     ClientSettings settings) {
  std::shared_ptr<asio::ssl::context> tls;
  if (settings.url.tls) {
    Result<std::shared_ptr<asio::ssl::context>> made = MakeTlsContext(settings);
    if (made.err) return {{}, made.err};
    tls = std::move(made.value);
  }
  return {std::shared_ptr<PushClient>(
              new PushClient(std::move(executor), std::move(settings), std::move(tls))),
          {}};
}

void PushClient::Close() {
  if (!connection_) return;
  error_code ignored;
  connection_->socket.close(ignored);
  connection_.reset();
}

void PushClient::Push(std::string body, Done done) {
  if (busy_) {
    asio::post(executor_, [done = std::move(done)] {
      done(Failed("a push is still in flight: one request at a time"));
    });
    return;
  }
  busy_ = true;
  auto a = std::make_shared<Attempt>(executor_);
  a->done = std::move(done);
  a->client = shared_from_this();

  const Url& url = settings_.url;
  http::request<http::string_body>& req = a->request;
  req.method(http::verb::post);
  req.target(url.target);
  req.version(11);
  req.set(http::field::host, url.HostHeader());
  req.set(http::field::user_agent, Bv(kUserAgent));
  req.set(http::field::content_type, Bv(kContentType));
  req.set(http::field::content_encoding, Bv(kContentEncoding));
  req.set("X-Prometheus-Remote-Write-Version", Bv(kProtocolVersion));
  if (!settings_.authorization.empty())
    req.set(http::field::authorization, settings_.authorization);
  req.body() = std::move(body);
  req.prepare_payload();

  a->timer.expires_after(settings_.timeout);
  a->timer.async_wait([a, timeout = settings_.timeout](const error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    a->Finish(Failed("no answer within " + base::DurationText(timeout)));
  });

  // The kept connection, when the receiver has not closed it meanwhile.
  std::shared_ptr<Connection> kept = std::move(connection_);
  if (kept && !kept->StillOpen()) {
    error_code ignored;
    kept->socket.close(ignored);
    kept.reset();
  }

  auto run = [](std::shared_ptr<Attempt> a, Url url, std::shared_ptr<asio::ssl::context> tls,
                std::shared_ptr<Connection> kept) -> asio::awaitable<void> {
    const bool reused = kept != nullptr;
    for (int round = 0; round < 2; ++round) {
      if (round == 0 && reused) {
        a->connection = std::move(kept);
      } else {
        if (a->connection) {
          error_code ignored;
          a->connection->socket.close(ignored);
        }
        a->connection = std::make_shared<Connection>(a->timer.get_executor());
        std::optional<std::string> failed = co_await Open(a, url, tls);
        if (a->finished) co_return;
        if (failed) {
          a->Finish(Failed(std::move(*failed)));
          co_return;
        }
      }
      Connection& c = *a->connection;
      // Each co_await a statement of its own: g++ 12 mishandles one inside ?:.
      Exchanged exchanged;
      if (c.tls) {
        exchanged = co_await Exchange(a, *c.tls);
      } else {
        exchanged = co_await Exchange(a, c.socket);
      }
      if (a->finished) co_return;
      // A kept connection the receiver closed just before the request: once more on a new one.
      if (exchanged.stale && reused && round == 0) continue;
      a->Finish(std::move(exchanged.answer), exchanged.keep);
      co_return;
    }
  };
  asio::co_spawn(executor_, run(a, url, tls_, std::move(kept)), [a](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      a->Finish(Failed(std::string("the push failed: ") + ex.what()));
    } catch (...) {
      a->Finish(Failed("the push failed"));
    }
  });
}

}  // namespace orbisk::remote_write::io
