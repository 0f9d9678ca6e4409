#include "front/server/tls_renewal.hpp"

#include <signal.h>

#include <boost/asio/post.hpp>

namespace orbisk::front::server {

TlsRenewal::TlsRenewal(asio::strand<asio::io_context::executor_type> control,
                       asio::thread_pool& pool, tls::CertificateReloader& reloader)
    : pool_(pool), reloader_(reloader), hangup_(control, SIGHUP), check_(pool.get_executor()) {
  AwaitSignal();
  AwaitCheck();
}

void TlsRenewal::AwaitSignal() {
  hangup_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) return;  // cancelled: serving is over
    asio::post(pool_, [this] { reloader_.Reload(); });
    AwaitSignal();
  });
}

void TlsRenewal::AwaitCheck() {
  check_.expires_after(tls::kFileCheckInterval);
  check_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    reloader_.ReloadIfChanged();
    AwaitCheck();
  });
}

}  // namespace orbisk::front::server
