#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orbisk::ui {

/// A page and the Content-Security-Policy that admits its inline script and style.
struct PageAndPolicy {
  std::string page;
  std::string policy;
};

/// `page` offering `every` (below its shortest choice, 1 s) as its first refresh interval, its
/// script taking that choice from the select and from the kept preferences as it takes its own,
/// and `policy` with the hash of that script instead of the page's. An error when `every` is not
/// below 1 s or the page lacks a place the change goes: the page as built then stays.
Result<PageAndPolicy> WithQuickerRefresh(std::string_view page, std::string_view policy,
                                         std::chrono::milliseconds every);

}  // namespace orbisk::ui
