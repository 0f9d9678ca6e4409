/*
 * Holds the server context behind a shared pointer and replaces it once a complete new one has
 * been loaded. Both reload entries take the reload mutex, note the files' identity and meet in
 * ReloadLocked, which loads first and changes state only on success. A second mutex covers just
 * the pointer, so readers of the context do not wait for file reads.
 */
#include "tls/reloader.hpp"

#include <utility>

#include "base/console.hpp"
#include "base/log_text.hpp"

namespace orbisk::tls {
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

// The member paths_ is declared before loaded_, so it is already filled when Watched reads it; the
// parameter has been moved from by then.
CertificateReloader::CertificateReloader(TlsPaths paths, LoadedTls first)
    : paths_(std::move(paths)),
      current_(Shared(std::move(first.context))),
      digest_(std::move(first.digest)),
      loaded_(FileIdentity::Of(Watched(paths_))),
      key_mode_warning_(std::move(first.key_mode_warning)) {}

std::shared_ptr<SSL_CTX> CertificateReloader::Current() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

void CertificateReloader::Reload() {
  std::lock_guard lock(reload_mutex_);
  ReloadLocked(FileIdentity::Of(Watched(paths_)), Trigger::kSignal);
}

void CertificateReloader::ReloadIfChanged() {
  std::lock_guard lock(reload_mutex_);
  // Taken before the files are read: a change made during the read is seen at the next look.
  FileIdentity now = FileIdentity::Of(Watched(paths_));
  if (now == loaded_) return;
  ReloadLocked(std::move(now), Trigger::kFileCheck);
}

void CertificateReloader::ReloadLocked(FileIdentity identity, Trigger trigger) {
  Result<LoadedTls> loaded = LoadTls(paths_);
  if (loaded.err) {
    // A signal is always answered; the file check says a reason once.
    if (trigger == Trigger::kSignal || loaded.err.message() != failure_printed_) {
      base::WriteStderr(
          base::LocalDateTime() +
          " TLS reload failed, the certificate in use stays: " + loaded.err.message() + "\n");
      failure_printed_ = loaded.err.message();
    }
    return;
  }
  // Recorded before the digest is compared, so a file that was merely touched is not read again at
  // every later look.
  loaded_ = std::move(identity);
  failure_printed_.clear();
  // Compared before the next line overwrites the old warning.
  const bool key_mode_news = loaded.value.key_mode_warning != key_mode_warning_;
  key_mode_warning_ = std::move(loaded.value.key_mode_warning);
  // Only the file check stops at equal contents; a signal goes on to install the new context and
  // print its lines even when the digest is the same.
  if (trigger == Trigger::kFileCheck && loaded.value.digest == digest_) {
    if (key_mode_news && !key_mode_warning_.empty()) base::WriteStderr(key_mode_warning_);
    return;
  }
  digest_ = std::move(loaded.value.digest);
  {
    std::lock_guard lock(current_mutex_);
    current_ = Shared(std::move(loaded.value.context));
  }
  base::WriteStdout(loaded.value.certificate_line);
  if (!loaded.value.expiry_warning.empty()) base::WriteStderr(loaded.value.expiry_warning);
  if (!key_mode_warning_.empty()) base::WriteStderr(key_mode_warning_);
}

}  // namespace orbisk::tls
