#pragma once

#include <chrono>
#include <string>

namespace orbisk::base {

/// A bound as messages name it: "3 s" for whole seconds, "1500 ms" otherwise.
inline std::string DurationText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

}  // namespace orbisk::base
