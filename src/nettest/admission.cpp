#include "nettest/admission.hpp"

namespace orbisk::nettest {

std::shared_ptr<void> Admission::Enter() {
  if (taken_->fetch_add(1) >= places_) {
    taken_->fetch_sub(1);
    return nullptr;
  }
  // The lease points at the count (never null) and gives its place back when it goes.
  return std::shared_ptr<void>(taken_.get(), [taken = taken_](void*) { taken->fetch_sub(1); });
}

}  // namespace orbisk::nettest
