#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/version.hpp"
#include "remote_write/url.hpp"

namespace orbisk::remote_write::io {

namespace asio = boost::asio;

/// The headers every push carries besides Host, Content-Length and Authorization.
inline constexpr std::string_view kContentEncoding = "snappy";
inline constexpr std::string_view kContentType = "application/x-protobuf";
inline constexpr std::string_view kProtocolVersion = "0.1.0";
inline constexpr std::string_view kUserAgent = "orbisk/" ORBISK_VERSION;

/// The most of an answer's body that is read and kept; the rest is not waited for.
inline constexpr std::size_t kMaxAnswerBody = 64 * 1024;

/// How to reach the receiver.
struct ClientSettings {
  Url url;
  /// TLS (https only). Verification of the receiver's chain and name is always on: against the
  /// system's CA store, or against this file of CA certificates alone when it is given.
  std::string tls_ca_file;
  /// A client certificate (chain) and its key, both PEM, for receivers that ask for one.
  std::string tls_client_cert;
  std::string tls_client_key;
  /// The Authorization header's value ("Bearer ...", "Basic ..."), or empty for none. A secret:
  /// it is sent and never shown.
  std::string authorization;
  /// The bound of one request, from resolving the name to the end of the answer.
  std::chrono::milliseconds timeout{30000};
};

/// What one push got back: an HTTP answer, or the error that left it without one.
struct PushAnswer {
  Error error;  // resolving, connecting, TLS, the time-out, or an answer that could not be read
  int status = 0;
  std::string retry_after;  // the Retry-After header's value, when there was one
  std::string body;         // the start of the answer's body, at most kMaxAnswerBody bytes
};

/// The TLS client context of `settings`: TLS 1.2 or later, the peer verified against the
/// system's store or tls_ca_file, and the client certificate when given. Errors name the setting
/// and the file ("tls_ca_file: /etc/ca.pem: no such file or directory").
Result<std::shared_ptr<asio::ssl::context>> MakeTlsContext(const ClientSettings& settings);

/// Sends pushes to one receiver, one request at a time, on one connection kept between them
/// while the receiver keeps it (HTTP/1.1 keep-alive; with TLS, the session goes on too). A
/// connection the receiver closed while it was idle is replaced by a new one, within the same
/// request and its time-out; an answer cut short, an error or the time-out closes it. Everything
/// runs on the executor given, which must not run handlers of this client on two threads at once
/// (the I/O context of one thread, or a strand); no thread of its own and no blocking call,
/// except that the name lookup runs on Asio's resolver thread.
class PushClient : public std::enable_shared_from_this<PushClient> {
 public:
  using Done = std::function<void(PushAnswer)>;

  /// A client for `settings`; for https the TLS context is made (and its files read) now.
  static Result<std::shared_ptr<PushClient>> Make(asio::any_io_executor executor,
                                                  ClientSettings settings);

  /// POSTs `body` (a compressed WriteRequest) to the URL, and calls `done` once with what came
  /// back, on the executor, after the answer or at the time-out at the latest (a lookup that
  /// hangs included). A second push before `done` is refused with an error at once.
  void Push(std::string body, Done done);

  /// Closes the kept connection, if any (a push in flight goes on).
  void Close();

  const ClientSettings& settings() const { return settings_; }

 private:
  struct Attempt;
  struct Connection;

  PushClient(asio::any_io_executor executor, ClientSettings settings,
             std::shared_ptr<asio::ssl::context> tls);

  asio::any_io_executor executor_;
  ClientSettings settings_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<Connection> connection_;  // kept between requests; none while one is out
  bool busy_ = false;
};

}  // namespace orbisk::remote_write::io
