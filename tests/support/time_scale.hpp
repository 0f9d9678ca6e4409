#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orbisk::testing {

/// How many times slower than a plain release build the code under test runs here:
/// ORBISK_TEST_TIME_SCALE, default 1. scripts/test sets it for the sanitizer builds.
inline double TimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("ORBISK_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value < 1) {
      std::fprintf(stderr, "ORBISK_TEST_TIME_SCALE=%s is not a number of at least 1; using 1\n",
                   text);
      return 1.0;
    }
    return value;
  }();
  return scale;
}

/// A client's patience for something whose time depends on the code's speed, given as it is for
/// a plain build. Bounds that the code itself keeps (a time-out, the sampling window) are never
/// scaled: only how long a test waits for them.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds plain) {
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(plain.count() * TimeScale())));
}

/// Scaled, but never `limit` or more: for "quickly, and in any case before `limit`", where
/// reaching `limit` would mean the code waited for a bound of its own.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds plain,
                                        std::chrono::milliseconds limit) {
  return std::min(Scaled(plain), limit);
}

}  // namespace orbisk::testing
