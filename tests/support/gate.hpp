#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/time_scale.hpp"

namespace orbisk::testing {

/// A gate that threads wait at until the test opens it: stands in for a call that hangs.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

/// Polls `done` until it holds or `limit` (the patience, scaled) passes; returns its last value.
template <class Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit = Scaled(std::chrono::seconds(5))) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orbisk::testing
