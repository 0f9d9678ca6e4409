/*
 * Prepares the status page once, when the handler is made, and then answers requests with copies
 * of that prepared text.
 */
#include "front/ui_handler.hpp"

#include <memory>
#include <string>

#include "front/ui/ui_page.hpp"

namespace orbisk::front {

http::Handler UiHandler(UiNetworkTests tests) {
  // The page reads this marker to decide which network test panels to show.
  std::string page(kUiPage);
  constexpr std::string_view kMarker = "data-network-tests=\"";
  // The names go right after the opening quote: both tests give "mtr iperf3", iperf3 alone
  // "iperf3", neither an empty insertion. Without the marker the page stays unchanged.
  if (std::size_t at = page.find(kMarker); at != std::string::npos) {
    std::string names = tests.mtr ? "mtr" : "";
    if (tests.iperf3) names += names.empty() ? "iperf3" : " iperf3";
    page.insert(at + kMarker.size(), names);
  }
  // Copies of the handler share this one constant string.
  auto body = std::make_shared<const std::string>(std::move(page));
  return [body](http::Context& ctx) {
    http::Response& res = ctx.response();
    res.status = 200;
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.SetHeader("Content-Security-Policy", std::string(kUiContentSecurityPolicy));
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.body = *body;
    res.written = true;
  };
}

}  // namespace orbisk::front
