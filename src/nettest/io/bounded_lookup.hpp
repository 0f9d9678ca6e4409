#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "base/duration_text.hpp"
#include "nettest/host_lookup.hpp"

namespace orbisk::nettest {

/// Finds the address a network test connects to and hands it to the test's job on the I/O
/// executor: a literal address at once, a name looked up on the worker pool. The job (a Job of
/// job.hpp) has `io`,
/// `lookup_timer`, `Found(const Result<SocketAddress>&)` and `LookupTimedOut(message)`.
/// When no answer comes within `bound`, LookupTimedOut is called and the job ignores a late
/// Found; the lookup still holds the job, and so its place, until it returns.
template <typename JobType>
void FindAddress(std::shared_ptr<JobType> job, const std::string& host, Family family,
                 base::WorkerPool& pool, std::chrono::milliseconds bound) {
  namespace asio = boost::asio;
  if (auto numeric = NumericHost(host, family)) {
    asio::post(job->io, [job, numeric = std::move(*numeric)] { job->Found(numeric); });
    return;
  }
  job->lookup_timer.expires_after(bound);
  job->lookup_timer.async_wait(
      [job, message = "lookup " + host + ": no answer within " +
                      base::DurationText(bound)](const boost::system::error_code& ec) {
        if (!ec) job->LookupTimedOut(message);
      });
  pool.Post([job, host, family]() mutable {
    Result<SocketAddress> found = LookUpHost(host, family);
    // The job moves on with the result, so it is never released on a pool thread.
    asio::any_io_executor io = job->io;
    asio::post(io, [job = std::move(job), found = std::move(found)] { job->Found(found); });
  });
}

}  // namespace orbisk::nettest
