/*
 * Holds a server context that handshakes can take while a reload prepares its replacement. Both
 * reload entries record the files' identity and then load under reload_mutex_; only the final
 * pointer swap takes current_mutex_, so Current() does not wait for file reads. A load that fails
 * returns before the digest and the context are touched.
 */
#include "front/tls/reloader.hpp"

#include <utility>

#include "base/console.hpp"
#include "front/log_text.hpp"

namespace orbisk::front::tls {
namespace {

std::vector<std::string> Watched(const TlsPaths& paths) {
  std::vector<std::string> files{paths.cert, paths.key};
  if (!paths.client_ca.empty()) files.push_back(paths.client_ca);
  return files;
}

std::shared_ptr<SSL_CTX> Shared(SslCtxPtr context) {
  return std::shared_ptr<SSL_CTX>(context.release(), SslCtxFree());
}

}  // namespace

CertificateReloader::CertificateReloader(TlsPaths paths, LoadedTls first)
    : paths_(std::move(paths)),
      current_(Shared(std::move(first.context))),
      digest_(std::move(first.digest)),
      seen_(FileIdentity::Of(Watched(paths_))) {}

std::shared_ptr<SSL_CTX> CertificateReloader::Current() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

void CertificateReloader::Reload() {
  std::lock_guard lock(reload_mutex_);
  // The identity is taken before the files are read: a write that lands during the load then
  // differs from seen_ and is picked up at the next look.
  seen_ = FileIdentity::Of(Watched(paths_));
  ReloadLocked(/*quiet_when_unchanged=*/false);
}

void CertificateReloader::ReloadIfChanged() {
  std::lock_guard lock(reload_mutex_);
  FileIdentity now = FileIdentity::Of(Watched(paths_));
  if (now == seen_) return;
  // Recorded before the outcome is known, so a broken file is not loaded again until it changes or
  // Reload() is called.
  seen_ = std::move(now);
  ReloadLocked(/*quiet_when_unchanged=*/true);
}

void CertificateReloader::ReloadLocked(bool quiet_when_unchanged) {
  Result<LoadedTls> loaded = LoadTls(paths_);
  if (loaded.err) {
    base::WriteStderr(LocalDateTime() + " TLS reload failed, the certificate in use stays: " +
                      loaded.err.message() + "\n");
    return;
  }
  if (quiet_when_unchanged && loaded.value.digest == digest_) return;
  digest_ = std::move(loaded.value.digest);
  {
    std::lock_guard lock(current_mutex_);
    current_ = Shared(std::move(loaded.value.context));
  }
  base::WriteStdout(loaded.value.certificate_line);
  if (!loaded.value.key_mode_warning.empty()) {
    base::WriteStderr(loaded.value.key_mode_warning);
  }
}

}  // namespace orbisk::front::tls
