#pragma once

#include <atomic>
#include <memory>

namespace orbisk::nettest {

/// The places of the network tests that may run at once. A test takes a place before it starts
/// and keeps it as long as its lease lives, a name lookup that passed its bound included, so
/// stuck lookups never hold more pool threads than there are places.
class Admission {
 public:
  explicit Admission(int places) : places_(places), taken_(std::make_shared<std::atomic<int>>(0)) {}

  /// A lease on a free place, or null when every place is taken. Thread-safe; the lease may go
  /// on any thread, after the admission itself.
  std::shared_ptr<void> Enter();

 private:
  int places_;
  std::shared_ptr<std::atomic<int>> taken_;
};

}  // namespace orbisk::nettest
