#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

#include "base/worker_pool.hpp"
#include "tls/reloader.hpp"

namespace orbisk::tls {

namespace asio = boost::asio;

/// Keeps the certificate fresh while serving: reloads it on SIGHUP and when its files change,
/// looking every `check_interval`. The reloads read files, so they run on the worker
/// pool; the I/O thread only notices the signal. Exists only with HTTPS: without it SIGHUP keeps
/// its default action. Destroy it before the I/O context and after the pool has stopped (the pool
/// holds its next look).
///
/// At each look it also hands the heap's free memory back to the system when there is much of
/// it: a TLS connection takes about 100 KiB during its handshake, and after a burst of them the
/// allocator would keep the freed tens of MiB for good.
class TlsRenewal {
 public:
  TlsRenewal(asio::strand<asio::io_context::executor_type> control, base::WorkerPool& pool,
             CertificateReloader& reloader, std::chrono::milliseconds check_interval);
  TlsRenewal(const TlsRenewal&) = delete;
  TlsRenewal& operator=(const TlsRenewal&) = delete;

 private:
  void AwaitSignal();
  void AwaitCheck();

  base::WorkerPool& pool_;
  CertificateReloader& reloader_;
  std::chrono::milliseconds check_interval_;
  asio::signal_set hangup_;
};

}  // namespace orbisk::tls
