/*
 * Hands a new connection its TLS context and runs the opening of the connection. A single read
 * fetches the client's first bytes, and the first of them decides between plain HTTP and a
 * handshake that is fed those same bytes. The caller's buffer carries them through both steps.
 */
#include "tls/io/stream.hpp"

#include <openssl/ssl.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace orbisk::tls {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Every TLS connection starts with a handshake record; a plain HTTP request starts with a
// method's letter.
constexpr unsigned char kTlsHandshakeRecord = 0x16;

}  // namespace

asio::ssl::context ContextForNewStream(const CertificateReloader& reloader) {
  std::shared_ptr<SSL_CTX> current = reloader.Current();
  // The wrapper frees one reference when it is destroyed; without this extra one it would free the
  // reference that the shared pointer owns.
  SSL_CTX_up_ref(current.get());
  return asio::ssl::context(current.get());
}

asio::awaitable<TlsStart> StartTls(TlsStream& stream, beast::flat_buffer& buffer,
                                   std::size_t first_read) {
  beast::error_code ec;
  std::size_t n = co_await beast::get_lowest_layer(stream).async_read_some(
      buffer.prepare(first_read), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return TlsStart::kSilent;
  buffer.commit(n);
  if (*static_cast<const unsigned char*>(buffer.data().data()) != kTlsHandshakeRecord) {
    co_return TlsStart::kPlainHttp;
  }
  std::size_t used = co_await stream.async_handshake(asio::ssl::stream_base::server, buffer.data(),
                                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return TlsStart::kRefused;
  // Drops only what the handshake used; bytes that arrived behind it stay for the caller.
  buffer.consume(used);
  co_return TlsStart::kEstablished;
}

}  // namespace orbisk::tls
