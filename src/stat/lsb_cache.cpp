#include "stat/lsb_cache.hpp"

namespace orbisk::stat {

LsbCache::LsbCache(std::chrono::seconds period, std::function<Clock::time_point()> now)
    : period_(period), now_(std::move(now)) {}

Result<std::string> LsbCache::Run(const probes::common::Invoker& invoker,
                                  const std::string& program) {
  std::unique_lock lock(mu_);
  // The moment of the call, read once it has the shared run in view: a kept answer is measured
  // against it, and a run started by this call counts its period from it, so that a kept answer
  // never describes the system as it was more than the period ago.
  const Clock::time_point now = now_();
  if (std::shared_ptr<Flight> flight = current_) {
    if (!flight->done) {
      done_cv_.wait(lock, [&] { return flight->done; });
      return flight->outcome;
    }
    if (now < flight->kept_until) return flight->outcome;
  }
  // No run in progress and nothing kept, or kept too long: this call runs the command.
  auto flight = std::make_shared<Flight>();
  current_ = flight;
  lock.unlock();

  auto publish = [&](const Result<std::string>& outcome) {
    lock.lock();
    flight->outcome = outcome;
    flight->done = true;
    if (period_ > std::chrono::seconds::zero() && !outcome.err) {
      flight->kept_until = now + period_;
    } else {
      current_.reset();
    }
    done_cv_.notify_all();
  };
  Result<std::string> outcome;
  try {
    outcome = invoker.Command(program, {});
  } catch (...) {
    publish({"", Error::New("lsb_release: run failed")});  // the waiters must not wait forever
    throw;
  }
  publish(outcome);
  return outcome;
}

probes::host::LsbRunner LsbCache::Runner() {
  return [this](const probes::common::Invoker& invoker, const std::string& program) {
    return Run(invoker, program);
  };
}

}  // namespace orbisk::stat
