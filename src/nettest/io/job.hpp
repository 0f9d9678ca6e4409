#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/call_once.hpp"
#include "base/error.hpp"
#include "http/deferred_work.hpp"
#include "nettest/host_lookup.hpp"
#include "nettest/socket_address.hpp"

namespace orbisk::nettest {

/// The lifecycle that path and throughput tests share, from the name lookup to the answer: the
/// test is answered once (`done`, on the I/O executor), a lookup that fails or finds an address
/// no test makes sense for is bad input, a lookup past its bound is timed out, a cancel answers
/// nothing, and the test's place (`lease`) is held until the job goes. Lives on the I/O executor;
/// the pool only runs the lookup and posts its result back (FindAddress).
///
/// `Derived` (which derives from Job<Derived, Outcome>) provides Run(const SocketAddress&), which
/// starts the test proper, Release(), which drops what it holds once the job is answered or
/// cancelled, and StopRun(), which stops a test that runs. `Outcome` has a Kind with kBadInput
/// and kTimedOut, then an error message.
template <class Derived, class Outcome>
class Job : public std::enable_shared_from_this<Derived> {
 public:
  Job(boost::asio::any_io_executor io_executor, std::function<void(Outcome)> done,
      std::shared_ptr<void> lease)
      : io(io_executor),
        lookup_timer(io_executor),
        done_(std::move(done)),
        lease_(std::move(lease)) {}

  /// Answers the test, unless it was answered or cancelled before.
  void Answer(Outcome outcome) {
    if (answered_) return;
    answered_ = true;
    lookup_timer.cancel();
    self().Release();
    done_(std::move(outcome));
  }

  /// The lookup's result; ignored once the test is answered (the lookup passed its bound).
  void Found(const Result<SocketAddress>& address) {
    if (answered_) return;
    lookup_timer.cancel();
    if (address.err) {
      Answer({Outcome::Kind::kBadInput, address.err.message(), {}});
      return;
    }
    if (Error err = CheckProbeable(address.value)) {
      Answer({Outcome::Kind::kBadInput, err.message(), {}});
      return;
    }
    self().Run(address.value);
  }

  void LookupTimedOut(std::string message) {
    Answer({Outcome::Kind::kTimedOut, std::move(message), {}});
  }

  /// The client left: the test stops and nothing is answered.
  void Cancel() {
    answered_ = true;
    done_.Drop();
    lookup_timer.cancel();
    self().Release();
    self().StopRun();
  }

  /// Ends the test at once with `outcome` (a bound passed), unless it was answered before.
  void End(Outcome outcome) {
    lookup_timer.cancel();
    self().Release();
    self().StopRun();
    Answer(std::move(outcome));
  }

  /// The function that cancels the job, for as long as it lives.
  static http::Cancel CancelOf(const std::shared_ptr<Derived>& job) {
    return [weak = std::weak_ptr<Derived>(job)] {
      if (auto live = weak.lock()) live->Cancel();
    };
  }

  /// Answers a test that could not take a place, on the I/O executor as a job would.
  static http::Cancel AnswerBusy(boost::asio::any_io_executor io, std::function<void(Outcome)> done,
                                 std::string message) {
    boost::asio::post(io, [done = std::move(done), message = std::move(message)] {
      done({Outcome::Kind::kBusy, message, {}});
    });
    return [] {};
  }

  boost::asio::any_io_executor io;
  boost::asio::steady_timer lookup_timer;

 protected:
  bool answered() const { return answered_; }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  base::CallOnce<void(Outcome)> done_;
  std::shared_ptr<void> lease_;  // the test's place among the running ones
  bool answered_ = false;
};

}  // namespace orbisk::nettest
