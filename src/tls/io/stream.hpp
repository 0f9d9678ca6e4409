#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>

#include "tls/reloader.hpp"

namespace orbisk::tls {

/// An HTTPS connection's stream: TLS over the TCP stream that holds the time-outs.
using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

/// Asio's wrapper of the server context in use at this moment, to make one new stream with. The
/// stream takes only the native context, and OpenSSL's connection holds a reference of its own to
/// it: the wrapper, given its own reference, may go once the stream is made, and a reload that
/// replaces the context meanwhile cuts nothing.
boost::asio::ssl::context ContextForNewStream(const CertificateReloader& reloader);

/// How the start of a TLS connection ended.
enum class TlsStart {
  kSilent,       // closed before a byte, silent until the deadline, or dropped
  kPlainHttp,    // the first bytes are no handshake record: a plain request
  kRefused,      // refused, broken, too slow or dropped: TLS has said what it had to say
  kEstablished,  // the handshake is done; `buffer` holds what the client sent after it
};

/// Reads the client's first bytes (at most `first_read` of them) into `buffer` and, when they
/// start with a handshake record, completes the handshake as the server over them. The deadline
/// of the stream's TCP layer must already run.
boost::asio::awaitable<TlsStart> StartTls(TlsStream& stream, boost::beast::flat_buffer& buffer,
                                          std::size_t first_read);

}  // namespace orbisk::tls
