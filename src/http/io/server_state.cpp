#include "http/io/server_state.hpp"

#include "base/console.hpp"
#include "http/descriptor_limit.hpp"

namespace orbisk::http {
namespace {

// Blocking work of the status answers (files, statfs, the df and lsb_release fallbacks with
// their deadlines) runs here, never on the I/O thread. A status request holds a thread only for
// its two short steps, not for its window; the bound keeps a flood of requests from becoming a
// flood of threads, and 16 lets requests that wait for a shared lsb_release run keep the others
// moving (README, Performance).
constexpr int kPoolThreads = 16;

// A cap reached is said on standard error with HTTPS only: without it, the console stays as it
// always was.
ConnectionSlots::Report CapReport(const ServerOptions& options) {
  if (options.tls == nullptr) return nullptr;
  return [](const std::string& line) { base::WriteStderr(line); };
}

}  // namespace

ServerState::ServerState(const Router& r, const ServerOptions& o, std::size_t descriptor_limit)
    : router(r),
      options(o),
      slots(o.max_connections != 0 ? o.max_connections : ConnectionCapFor(descriptor_limit),
            o.max_handshakes, CapReport(o)),
      pool(kPoolThreads) {}

void ServerState::StopIfDrained() {
  if (stopping.load() && in_flight.load() == 0 && !torn_down.load()) ioc.stop();
}

}  // namespace orbisk::http
