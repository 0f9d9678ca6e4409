#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tls/pem.hpp"

namespace orbisk::tls {

struct SslCtxFree {
  void operator()(SSL_CTX* context) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

/// The error text of MakeServerContext for a key that belongs to another certificate.
inline constexpr std::string_view kKeyMismatch = "the key does not match the certificate";

/// What one server context is made of, parsed already.
struct ServerCredentials {
  std::vector<X509Ptr> chain;       // the certificate first, then its chain
  PKeyPtr key;                      // the private key of chain[0]
  std::vector<X509Ptr> client_cas;  // empty: no client certificate is asked for
};

/// A server context with the agent's fixed policy: TLS 1.2 and 1.3 only; only ECDHE key
/// exchange with AES-GCM or ChaCha20-Poly1305, in the server's order of preference; no
/// compression, renegotiation, session tickets or session cache (nothing to resume, so no key
/// that lives as long as the process); ALPN answers http/1.1. With client CAs, a client must
/// present a certificate that chains to one of them, or the handshake fails.
///
/// Errors: kKeyMismatch, or the reason OpenSSL gives for refusing
/// a part (a key too weak for its security level, for example); `blamed` then says which file's
/// content it was.
enum class Part { kCertificate, kKey, kClientCa };
Result<SslCtxPtr> MakeServerContext(const ServerCredentials& credentials, Part& blamed);

}  // namespace orbisk::tls
