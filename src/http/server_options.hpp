#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/listen_address.hpp"

namespace orbisk::tls {
class CertificateReloader;
}

namespace orbisk::http {

/// The request line and the header lines, with the blank line that ends them, may take at most
/// this many bytes; a longer head is answered 431.
inline constexpr std::size_t kMaxHeadBytes = (std::size_t{1} << 20) + 4096;

struct ServerOptions {
  std::int32_t port = 8080;
  /// The addresses listened on, each on `port` (ListenPlan of the `listen` setting). Empty: every
  /// local address, IPv6 and IPv4 on one socket where the host has IPv6.
  std::vector<ListenAddress> listen{};
  /// A connection is closed when it has not sent a complete request head this long after it was
  /// accepted, or after the first byte of a later request arrived.
  std::chrono::milliseconds head_timeout{60'000};
  /// A keep-alive connection is closed when it stays silent this long between requests.
  std::chrono::milliseconds idle_timeout{120'000};
  /// A write that makes no progress for this long is abandoned and the connection closed.
  std::chrono::milliseconds write_timeout{60'000};
  /// After SIGTERM or SIGINT, answers in progress get at most this long to finish.
  std::chrono::milliseconds stop_grace{2'000};
  /// A WebSocket peer that sends nothing for this long is pinged (at half the time), and
  /// dropped when it stays silent for the whole of it, pong included.
  std::chrono::milliseconds websocket_idle{20'000};
  /// With HTTPS, the certificate files are looked at this often for a renewal. A look is three
  /// status queries; five seconds keeps a renewal's wait short at no measurable cost.
  std::chrono::milliseconds certificate_check_interval{5'000};
  /// HTTPS: a connection is closed when its handshake has not completed this long after it was
  /// accepted (or at the head time-out, when that comes first).
  std::chrono::milliseconds handshake_timeout{10'000};
  /// HTTPS: at most this many handshakes in progress (from the accept to the handshake's end).
  /// A new connection past it drops the oldest one still in progress.
  std::size_t max_handshakes = 256;
  /// At most this many connections open; past it, a new connection closes the one that has
  /// waited longest for its client. 0: the descriptor limit less a reserve for the agent's own
  /// files, commands and network tests (ConnectionCapFor).
  std::size_t max_connections = 0;
  /// HTTPS only, when set: each handshake takes the reloader's current context, and the
  /// certificate is reloaded on SIGHUP and when its files change. Plain HTTP when null.
  tls::CertificateReloader* tls = nullptr;
};

}  // namespace orbisk::http
