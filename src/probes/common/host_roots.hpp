#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orbisk::probes::common {

/// The root named by the environment variable `key` (its default when unset or empty), with the
/// pieces joined on by "/" and the result cleaned lexically: no symbolic link is resolved.
/// Without pieces the root is returned unchanged. The environment is read on every call.
std::string GetEnv(std::string_view key, std::string_view dflt,
                   std::initializer_list<std::string_view> pieces);

/// Lexical path cleaning: empty and "." elements dropped, "x/.." pairs removed, ".." directly
/// below "/" dropped, no trailing slash except for "/" itself.
std::string CleanPath(std::string_view path);

/// The proc root (HOST_PROC, default "/proc") with the pieces joined on.
template <class... Pieces>
std::string HostProc(const Pieces&... pieces) {
  return GetEnv("HOST_PROC", "/proc", {std::string_view(pieces)...});
}

/// The sys root (HOST_SYS, default "/sys") with the pieces joined on.
template <class... Pieces>
std::string HostSys(const Pieces&... pieces) {
  return GetEnv("HOST_SYS", "/sys", {std::string_view(pieces)...});
}

/// The etc root (HOST_ETC, default "/etc") with the pieces joined on.
template <class... Pieces>
std::string HostEtc(const Pieces&... pieces) {
  return GetEnv("HOST_ETC", "/etc", {std::string_view(pieces)...});
}

/// The dev root (HOST_DEV, default "/dev") with the pieces joined on.
template <class... Pieces>
std::string HostDev(const Pieces&... pieces) {
  return GetEnv("HOST_DEV", "/dev", {std::string_view(pieces)...});
}

}  // namespace orbisk::probes::common
