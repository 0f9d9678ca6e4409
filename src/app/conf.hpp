#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/remote_write_conf.hpp"

namespace orbisk::app {

/// The configuration record: defaults, then options, then the configuration file; read-only
/// once the server starts.
struct Conf {
  std::int32_t Mode = 0;  // accepted and stored; nothing reads it
  std::string Key;        // the shared access key; empty lets every request in
  std::int32_t Port = 8080;
  // Seconds a successful lsb_release answer is reused; 0 runs it on every status request.
  std::int32_t LsbCacheSeconds = 0;
  bool Ui = false;  // serve the status page at /ui
  // Serve GET /metrics, the figures in the Prometheus text format; off, the path stays a 404.
  bool Metrics = false;
  // Collector groups left out of /metrics, by their `collector` label; none by default.
  std::vector<std::string> MetricsExclude{};
  // A folder whose *.prom files /metrics merges into its answer; empty: none.
  std::string MetricsTextfileDir{};
  bool NetworkTests = false;  // network_tests: the network-test routes run real tests
  // TLS: with a certificate and its key the port serves HTTPS only. Paths to PEM files; empty
  // serves plain HTTP. The client CAs, when given, make a client certificate mandatory.
  std::string TlsCert{};      // the certificate, followed by its chain
  std::string TlsKey{};       // the private key of the certificate
  std::string TlsClientCa{};  // the CAs that may sign client certificates
  // Origins of pages served elsewhere that may open /iperf3ws besides the agent's own, in
  // canonical form (http/origin.hpp).
  std::vector<std::string> AllowedOrigins{};
  // Where the agent sits on its host. Listen: the addresses served on Port, in canonical text
  // (http/listen_address.hpp); empty: every address. HostRoot: the absolute path where the host's
  // / is mounted (a container), below which the mount points' usage is asked; empty: the agent's
  // own root.
  std::vector<std::string> Listen{};
  std::string HostRoot{};
  // remote_write: the push of the metric families to a central store; absent, nothing is pushed.
  std::optional<RemoteWriteConf> RemoteWrite{};
};

/// The ports `port` may name; 0 lets the system choose one.
inline constexpr std::int32_t kMinPort = 0;
inline constexpr std::int32_t kMaxPort = 65535;

/// The largest `lsb_cache_seconds`: one day.
inline constexpr std::int32_t kMaxLsbCacheSeconds = 86400;

}  // namespace orbisk::app
