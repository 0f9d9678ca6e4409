#include "tls/io/renewal.hpp"

#include <malloc.h>
#include <signal.h>

namespace orbisk::tls {
namespace {

// Below this much free heap the allocator keeps what it has: it is reused by the next requests.
constexpr std::size_t kTrimAbove = 4 * 1024 * 1024;

void ReturnFreeHeap() {
  if (::mallinfo2().fordblks > kTrimAbove) ::malloc_trim(0);
}

}  // namespace

TlsRenewal::TlsRenewal(asio::strand<asio::io_context::executor_type> control,
                       base::WorkerPool& pool, CertificateReloader& reloader,
                       std::chrono::milliseconds check_interval)
    : pool_(pool), reloader_(reloader), check_interval_(check_interval), hangup_(control, SIGHUP) {
  AwaitSignal();
  AwaitCheck();
}

void TlsRenewal::AwaitSignal() {
  hangup_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) return;  // cancelled: serving is over
    pool_.Post([this] { reloader_.Reload(); });
    AwaitSignal();
  });
}

void TlsRenewal::AwaitCheck() {
  pool_.PostAt(std::chrono::steady_clock::now() + check_interval_, [this] {
    reloader_.ReloadIfChanged();
    ReturnFreeHeap();
    AwaitCheck();
  });
}

}  // namespace orbisk::tls
