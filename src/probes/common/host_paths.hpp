#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace orbisk::probes::common {

/// The four roots the probes read below: proc, sys, etc and dev. A value, so a reader's roots
/// travel as a parameter, and a test points them at a fixture tree without touching the
/// process environment.
class HostPaths {
 public:
  HostPaths(std::string proc, std::string sys, std::string etc, std::string dev)
      : proc_(std::move(proc)), sys_(std::move(sys)), etc_(std::move(etc)), dev_(std::move(dev)) {}

  /// The roots the environment names at this moment (HostProc(), HostSys(), HostEtc(),
  /// HostDev()). Every public probe call asks afresh.
  static HostPaths FromEnvironment();

  /// A root with the pieces joined on by "/" and the result cleaned lexically (no symbolic link
  /// is resolved); without pieces the root unchanged.
  template <class... Pieces>
  std::string Proc(const Pieces&... pieces) const {
    return Join(proc_, {std::string_view(pieces)...});
  }
  template <class... Pieces>
  std::string Sys(const Pieces&... pieces) const {
    return Join(sys_, {std::string_view(pieces)...});
  }
  template <class... Pieces>
  std::string Etc(const Pieces&... pieces) const {
    return Join(etc_, {std::string_view(pieces)...});
  }
  template <class... Pieces>
  std::string Dev(const Pieces&... pieces) const {
    return Join(dev_, {std::string_view(pieces)...});
  }

  /// `root` with the pieces joined on by "/" and cleaned; without pieces `root` unchanged.
  static std::string Join(const std::string& root, std::initializer_list<std::string_view> pieces);

 private:
  std::string proc_, sys_, etc_, dev_;
};

/// The root named by the environment variable `key` (its default when unset or empty), with the
/// pieces joined on as HostPaths does. The environment is read on every call.
std::string GetEnv(std::string_view key, std::string_view dflt,
                   std::initializer_list<std::string_view> pieces);

/// Lexical path cleaning: empty and "." elements dropped, "x/.." pairs removed, ".." directly
/// below "/" dropped, no trailing slash except for "/" itself.
std::string CleanPath(std::string_view path);

/// The proc root of the environment (HOST_PROC, default "/proc") with the pieces joined on.
template <class... Pieces>
std::string HostProc(const Pieces&... pieces) {
  return GetEnv("HOST_PROC", "/proc", {std::string_view(pieces)...});
}

/// The sys root of the environment (HOST_SYS, default "/sys") with the pieces joined on.
template <class... Pieces>
std::string HostSys(const Pieces&... pieces) {
  return GetEnv("HOST_SYS", "/sys", {std::string_view(pieces)...});
}

/// The etc root of the environment (HOST_ETC, default "/etc") with the pieces joined on.
template <class... Pieces>
std::string HostEtc(const Pieces&... pieces) {
  return GetEnv("HOST_ETC", "/etc", {std::string_view(pieces)...});
}

/// The dev root of the environment (HOST_DEV, default "/dev") with the pieces joined on.
template <class... Pieces>
std::string HostDev(const Pieces&... pieces) {
  return GetEnv("HOST_DEV", "/dev", {std::string_view(pieces)...});
}

}  // namespace orbisk::probes::common
