#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "tls/server_context.hpp"

namespace orbisk::tls {

/// The files named by tls_cert, tls_key and tls_client_ca (empty: not given).
struct TlsPaths {
  std::string cert;
  std::string key;
  std::string client_ca;

  /// TLS is on when the pair is given.
  bool enabled() const { return !cert.empty() && !key.empty(); }
};

/// A certificate that expires sooner than this is taken with a warning.
inline constexpr std::chrono::hours kExpiryWarningWindow{14 * 24};

/// A server context made from the files, with what is printed about it.
struct LoadedTls {
  SslCtxPtr context;
  /// "TLS: certificate CN=host.example, expires 2027-03-01 12:00:00 UTC\n", with
  /// ", client certificates required" before the line break when client CAs are given.
  std::string certificate_line;
  /// A warning line when the key file can be read by others, or by a group other than the
  /// agent's own; empty otherwise.
  std::string key_mode_warning;
  /// A warning line when the certificate expires within kExpiryWarningWindow; empty otherwise.
  std::string expiry_warning;
  /// SHA-256 of the three files' contents: tells a changed file from one merely touched.
  std::string digest;
};

/// Reads and checks the files and makes the server context. Blocking (file reads): never on an
/// I/O thread. The error is one line naming the setting and the file, without a line break:
/// "tls_cert: open /etc/orbisk/tls.crt: no such file or directory",
/// "tls_cert: /etc/orbisk/tls.crt: no PEM certificate in the file",
/// "tls_key: /etc/orbisk/tls.key: the key does not match the certificate in /etc/orbisk/tls.crt",
/// "tls_cert: /etc/orbisk/tls.crt: the certificate expired at 2027-03-01 12:00:00 UTC" (or "is
/// not valid before ..."; only the certificate itself is judged by its dates, not its chain).
Result<LoadedTls> LoadTls(const TlsPaths& paths);

}  // namespace orbisk::tls
