#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orbisk::app {

/// The `remote_write` map: where and how the metric families are pushed. Paths name files that
/// the agent reads at start; secrets are never held in the configuration file itself.
struct RemoteWriteConf {
  std::string Url;  // the receiver's write endpoint, http:// or https:// (checked)
  std::int32_t IntervalSeconds = 15;
  // `labels` as given, in file order, over the defaults job: orbisk and instance: <host name>;
  // an empty value leaves that label out.
  std::vector<std::pair<std::string, std::string>> Labels{};
  std::string BearerTokenFile{};
  std::string BasicAuthUsername{};
  std::string BasicAuthPasswordFile{};
  std::string TlsCaFile{};
  std::string TlsClientCert{};
  std::string TlsClientKey{};
  std::int32_t BufferSeconds = 3600;
  std::int32_t TimeoutSeconds = 30;  // one request, from the name lookup to the answer's end
};

inline constexpr std::int32_t kMaxRemoteWriteInterval = 3600;
/// A day of history: at 15 s and a few thousand series some hundreds of MiB.
inline constexpr std::int32_t kMaxRemoteWriteBuffer = 86400;
inline constexpr std::int32_t kMaxRemoteWriteTimeout = 600;

/// The waits of the push that the configuration file does not set; the defaults are the shipped
/// values.
struct PushOptions {
  /// At the stop, what waits gets one last try of at most this long.
  std::chrono::milliseconds final_try{5'000};
  /// The longest back-off between tries; none: ten intervals.
  std::optional<std::chrono::milliseconds> max_backoff{};
  /// The time between two samplings; none: interval_seconds. The queue holds buffer_seconds of
  /// samplings at this pace, and the back-off's bound is ten of them.
  std::optional<std::chrono::milliseconds> interval{};
};

}  // namespace orbisk::app
