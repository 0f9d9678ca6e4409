#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "tls/certificate_files.hpp"
#include "tls/file_identity.hpp"

namespace orbisk::tls {

/// The server context in use, and its replacement when the files change. New handshakes take
/// Current(); a connection keeps the context it started with, so a reload cuts nothing.
///
/// Reload() and ReloadIfChanged() read files and block: call them from the worker pool, never
/// from an I/O thread. They may run on different threads; they take turns. Current() may be
/// called from any thread at any time.
class CertificateReloader {
 public:
  /// `first` is what LoadTls(paths) gave at start-up.
  CertificateReloader(TlsPaths paths, LoadedTls first);

  std::shared_ptr<SSL_CTX> Current() const;

  /// On SIGHUP: reads the files again. On success the new context takes over and the
  /// certificate line (and the expiry and key-mode warnings, if due) is printed again; on
  /// failure (a certificate outside its dates included) the context in use stays and one line
  /// on standard error says why.
  void Reload();

  /// On the timer: reloads when a file's identity differs from the one it had at the last
  /// load that succeeded, so that a look whose read failed (descriptors ran out, a file caught
  /// halfway) is tried again at the next. A file whose content did not change (touched, or put
  /// in place again) takes nothing and prints nothing but the key-mode warning, when the key
  /// file has just become readable by others. A failure is printed when its reason differs from
  /// the last one printed since the last load that succeeded, not at every look.
  void ReloadIfChanged();

 private:
  // What asked for the reload: a signal is always answered, the file check says a reason once.
  enum class Trigger { kSignal, kFileCheck };
  void ReloadLocked(FileIdentity identity, Trigger trigger);

  const TlsPaths paths_;
  mutable std::mutex current_mutex_;
  std::shared_ptr<SSL_CTX> current_;
  std::mutex reload_mutex_;  // guards what follows; held while a reload reads the files
  std::string digest_;
  FileIdentity loaded_;           // the files as they were when the last load succeeded
  std::string failure_printed_;   // the reason printed last since then; empty: none
  std::string key_mode_warning_;  // the key-mode warning of the last load, empty when none
};

}  // namespace orbisk::tls
