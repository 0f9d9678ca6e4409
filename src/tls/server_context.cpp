#include "tls/server_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace orbisk::tls {
namespace {

// TLS 1.2: forward-secret AEAD suites only, the faster and older ones first. TLS 1.3 suites are
// all AEAD; the groups below keep its key exchange to elliptic curves as well.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

// ALPN as a length-prefixed list: the agent speaks only HTTP/1.1.
constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// A client offering ALPN without http/1.1 would speak something else: refuse it in the handshake.
// A client that offers no ALPN at all is not asked about it.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
               unsigned int in_length, void*) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_length, kAlpn, sizeof kAlpn, in, in_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

Error Refused(const std::string& what) { return Error::New(what + ": " + TakeOpenSslError()); }

}  // namespace

void SslCtxFree::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

Result<SslCtxPtr> MakeServerContext(const ServerCredentials& credentials, Part& blamed) {
  blamed = Part::kCertificate;
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return {{}, Refused("cannot make a TLS context")};
  SSL_CTX* c = ctx.get();

  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(c, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(c, kTls13Suites) != 1 || SSL_CTX_set1_groups_list(c, kGroups) != 1) {
    return {{}, Refused("cannot set the TLS policy")};
  }
  SSL_CTX_set_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION |
                             SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(c, 0);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // Idle kept-alive connections give their record buffers back.
  SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_alpn_select_cb(c, SelectAlpn, nullptr);

  if (credentials.chain.empty() || !credentials.key) {
    return {{}, Error::New("no certificate or no key")};
  }
  if (SSL_CTX_use_certificate(c, credentials.chain.front().get()) != 1) {
    return {{}, Refused("the certificate is refused")};
  }
  for (std::size_t i = 1; i < credentials.chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(c, credentials.chain[i].get()) != 1) {
      return {{}, Refused("chain certificate " + std::to_string(i + 1) + " is refused")};
    }
  }
  // use_PrivateKey checks the key against the certificate itself; a mismatch is the common
  // operator error and gets its own words.
  blamed = Part::kKey;
  if (X509_check_private_key(credentials.chain.front().get(), credentials.key.get()) != 1) {
    ERR_clear_error();
    return {{}, Error::New(std::string(kKeyMismatch))};
  }
  if (SSL_CTX_use_PrivateKey(c, credentials.key.get()) != 1) {
    return {{}, Refused("the key is refused")};
  }

  if (!credentials.client_cas.empty()) {
    blamed = Part::kClientCa;
    X509_STORE* store = SSL_CTX_get_cert_store(c);
    for (const X509Ptr& ca : credentials.client_cas) {
      if (X509_STORE_add_cert(store, ca.get()) != 1 || SSL_CTX_add_client_CA(c, ca.get()) != 1) {
        return {{}, Refused("a client CA is refused")};
      }
    }
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    static constexpr unsigned char kSessionContext[] = "orbisk";
    SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1);
  }
  ERR_clear_error();
  return {std::move(ctx), {}};
}

}  // namespace orbisk::tls
