#include "front/server/lifetime.hpp"

#include <boost/asio/steady_timer.hpp>

namespace orbisk::front::server {
namespace {

// Blocking work of the status answers (files, statfs, the df and lsb_release fallbacks with
// their deadlines) runs here, never on the I/O thread. A status request holds a thread only for
// its two short steps, not for its window; the bound keeps a flood of requests from becoming a
// flood of threads, and 16 lets requests that wait for a shared lsb_release run keep the others
// moving (README, Performance).
constexpr int kPoolThreads = 16;

}  // namespace

Lifetime::Lifetime(const Router& r, const ServerOptions& o)
    : router(r), options(o), pool(kPoolThreads) {
  // The pool's timers need a reactor, and building one takes descriptors. Build it now: made on
  // the first status request, it could fail when the descriptors have run out, and a failure
  // inside that request's set-up would end the process.
  asio::steady_timer warm_up(pool.get_executor());
}

void Lifetime::StopIfDrained() {
  if (stopping.load() && in_flight.load() == 0 && !torn_down.load()) ioc.stop();
}

}  // namespace orbisk::front::server
