/*
 * Drives OpenSSL over a non-blocking loopback socket, so that each TLS step can be bounded by a
 * deadline. The constructor sets up trust, client certificate and ALPN, connects and completes the
 * handshake; a failure there leaves its reason in error_, and the calls that follow then return
 * empty or false. Handshake, sending and reading share one pattern: try the OpenSSL call, let Wait
 * poll for what it lacks, try again. Received bytes gather in pending_, which outlives a single
 * read. ClientHelloBytes stands apart and produces a handshake's first bytes in memory, without a
 * socket.
 */
#include "e2e/support/tls_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orbisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Empties the thread's error queue, oldest entry first, joined by "; ". A second call in a row
// therefore gives "no detail".
std::string OpenSslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "no detail" : text;
}

int ConnectNonBlocking(int port) {
  int fd = ConnectLoopback(port);
  // In non-blocking mode the SSL calls return with a "want read" or "want write" code instead of
  // stalling, which leaves the waiting, and so the deadline, to Wait.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

TlsConnection::TlsConnection(int port, const TlsClientOptions& options,
                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Errors left by earlier OpenSSL calls on this thread would otherwise end up in error_.
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (SSL_CTX_load_verify_locations(ctx_, options.ca.c_str(), nullptr) != 1) {
    error_ = "cannot load " + options.ca + ": " + OpenSslErrors();
    return;
  }
  // With this, a chain or name that fails the check makes SSL_connect fail; a client's default is
  // to carry on.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  if (!options.cert.empty() &&
      (SSL_CTX_use_certificate_chain_file(ctx_, options.cert.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(ctx_, options.key.c_str(), SSL_FILETYPE_PEM) != 1)) {
    error_ = "cannot load the client certificate: " + OpenSslErrors();
    return;
  }
  // ALPN's wire form: a length byte before each name, here 8 for the eight characters of
  // "http/1.1".
  static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx_, kAlpn, sizeof kAlpn);

  fd_ = ConnectNonBlocking(port);
  if (fd_ < 0) {
    error_ = "connect failed";
    return;
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  // Text that does not parse as an IP address, such as "localhost", is taken as a DNS name. Only
  // then is SNI sent, since SNI carries no addresses.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, options.host.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, options.host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl_, options.host.c_str());
  }
  for (;;) {
    int result = SSL_connect(ssl_);
    if (result == 1) return;
    if (!Wait(result, deadline)) {
      if (error_.empty()) error_ = "handshake failed: " + OpenSslErrors();
      return;
    }
  }
}

TlsConnection::~TlsConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open.
  if (fd_ >= 0) ::close(fd_);
}

void TlsConnection::Close() {
  if (ssl_ != nullptr) SSL_shutdown(ssl_);  // sends the alert; the peer's answer is not awaited
  if (fd_ >= 0) ::close(fd_);
  // Keeps the destructor from closing the same number again, which may by then belong to another
  // socket.
  fd_ = -1;
}

bool TlsConnection::Wait(int result, Clock::time_point deadline) {
  const int code = SSL_get_error(ssl_, result);
  short events = 0;
  // The direction comes from OpenSSL, not from the caller: a write may need to read first, and the
  // reverse.
  if (code == SSL_ERROR_WANT_READ) events = POLLIN;
  if (code == SSL_ERROR_WANT_WRITE) events = POLLOUT;
  if (events == 0) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      error_ = "timed out";
      return false;
    }
    pollfd pfd{fd_, events, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    // A signal cut the poll short: the time left is computed anew, so interruptions do not extend
    // the deadline.
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

std::string TlsConnection::PeerSerial() const {
  if (!connected()) return "";
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) return "";
  // The serial belongs to the certificate, but the BIGNUM and the hex text are new allocations,
  // each freed below.
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string serial = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  X509_free(cert);
  return serial;
}

std::string TlsConnection::Alpn() const {
  if (!connected()) return "";
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl_, &data, &length);
  return std::string(reinterpret_cast<const char*>(data), length);
}

bool TlsConnection::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (!connected()) return false;
  const auto deadline = Clock::now() + timeout;
  ERR_clear_error();  // SSL_get_error reads this thread's queue: another connection's errors
  while (!bytes.empty()) {
    int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (n > 0) {
      // Only written bytes are dropped; after a wait the same bytes are offered again, as OpenSSL
      // requires of a retried write.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (!Wait(n, deadline)) {
      return false;
    }
  }
  return true;
}

HttpResponse TlsConnection::ReadResponse(std::chrono::milliseconds timeout) {
  HttpResponse res;
  if (!connected()) return res;
  const auto deadline = Clock::now() + timeout;
  ERR_clear_error();
  bool closed = false;
  for (;;) {
    // Tried before any read, because pending_ may already hold the answer from an earlier call.
    if (TakeResponse(pending_, closed, false, res)) return res;
    if (closed) return {};
    char buf[16384];
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
    } else if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) {
      // The peer's close_notify: the loop parses once more, now knowing that nothing follows, and
      // then gives up.
      closed = true;
    } else if (!Wait(n, deadline)) {
      closed = true;  // a reset, an alert or the time-out: whatever came is all there is
      if (!TakeResponse(pending_, closed, false, res)) return {};
      return res;
    }
  }
}

std::string ClientHelloBytes() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The connection now owns both BIOs: it reads from the empty one and writes its hello to the
  // other.
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);  // wants to read the server's answer; the hello is written by then
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  // Copied now, because data points into the BIO's own buffer, which goes away with the
  // connection.
  std::string hello(data, static_cast<std::size_t>(length > 0 ? length : 0));
  SSL_free(ssl);  // frees both BIOs
  SSL_CTX_free(ctx);
  return hello;
}

}  // namespace orbisk::e2e
