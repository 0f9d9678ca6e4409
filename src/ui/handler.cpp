#include "ui/handler.hpp"

#include <memory>
#include <string>

#include "ui/page.hpp"

namespace orbisk::ui {

http::Handler PageHandler(NetworkPanels panels) {
  // The page reads this marker to decide which network test panels to show.
  std::string page(kPage);
  constexpr std::string_view kMarker = "data-network-tests=\"";
  if (std::size_t at = page.find(kMarker); at != std::string::npos) {
    std::string names = panels.mtr ? "mtr" : "";
    if (panels.iperf3) names += names.empty() ? "iperf3" : " iperf3";
    page.insert(at + kMarker.size(), names);
  }
  auto body = std::make_shared<const std::string>(std::move(page));
  return [body](http::Context& ctx) {
    http::Response& res = ctx.response();
    res.status = 200;
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.SetHeader("Content-Security-Policy", std::string(kContentSecurityPolicy));
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.body = *body;
    res.written = true;
  };
}

}  // namespace orbisk::ui
