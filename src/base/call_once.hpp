#pragma once

#include <functional>
#include <utility>

namespace orbisk::base {

template <class Signature>
class CallOnce;

/// A callback that runs at most once: the first call takes the function out before running it,
/// so a later call, or one the function makes itself while it runs, finds nothing to do. Drop()
/// forgets it without a call. Not thread-safe: one thread (or strand) uses it.
template <class... Args>
class CallOnce<void(Args...)> {
 public:
  CallOnce() = default;
  CallOnce(std::function<void(Args...)> function) : function_(std::move(function)) {}  // NOLINT

  void operator()(Args... args) {
    if (std::function<void(Args...)> function = std::exchange(function_, nullptr)) {
      function(std::forward<Args>(args)...);
    }
  }
  void Drop() { function_ = nullptr; }
  explicit operator bool() const { return static_cast<bool>(function_); }

 private:
  std::function<void(Args...)> function_;
};

}  // namespace orbisk::base
