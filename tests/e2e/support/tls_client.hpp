#pragma once

#include <openssl/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "e2e/support/harness.hpp"

namespace orbisk::e2e {

/// How a TLS client connects: whom it trusts, the name it expects, what it presents.
struct TlsClientOptions {
  std::string ca;                  // the CA file the server's chain must lead to
  std::string host = "127.0.0.1";  // the name or address the certificate must carry
  std::string cert{};              // a client certificate and its key, or none
  std::string key{};
};

/// A TLS client connection to 127.0.0.1:port made with OpenSSL, verifying the chain and the host
/// name. Every wait is bounded.
class TlsConnection {
 public:
  TlsConnection(int port, const TlsClientOptions& options,
                std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(10)));
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  /// True when the handshake completed; otherwise error() says why.
  bool connected() const { return ssl_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }
  /// The serial number of the server's certificate in upper-case hexadecimal ("1001").
  std::string PeerSerial() const;
  /// The protocol chosen by ALPN, or empty.
  std::string Alpn() const;

  bool Send(std::string_view bytes,
            std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(10)));
  /// Ends the connection as TLS does, with a close_notify alert, then closes the socket.
  void Close();
  /// Reads one complete response; status 0 at the timeout or when the connection failed.
  HttpResponse ReadResponse(std::chrono::milliseconds timeout = Scaled(std::chrono::seconds(10)));

 private:
  // Waits for the socket as OpenSSL asks after `result`; false at the deadline or on an error.
  bool Wait(int result, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
  std::string pending_;
};

/// The first flight of a TLS client as OpenSSL sends it: a ClientHello offering TLS 1.2 and 1.3
/// and ALPN http/1.1. A peer that sends it and then nothing makes the server do a handshake's
/// work and then wait for the rest.
std::string ClientHelloBytes();

}  // namespace orbisk::e2e
