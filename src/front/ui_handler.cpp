#include "front/ui_handler.hpp"

#include <memory>
#include <string>

#include "front/ui/ui_page.hpp"

namespace orbisk::front {

Handler UiHandler(bool network_tests) {
  // The page reads this marker to decide whether to show the network test panels.
  std::string page(kUiPage);
  if (network_tests) {
    constexpr std::string_view kOff = "data-network-tests=\"off\"";
    if (std::size_t at = page.find(kOff); at != std::string::npos) {
      page.replace(at, kOff.size(), "data-network-tests=\"on\"");
    }
  }
  auto body = std::make_shared<const std::string>(std::move(page));
  return [body](Context& ctx) {
    Response& res = ctx.response();
    res.status = 200;
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.SetHeader("Content-Security-Policy", std::string(kUiContentSecurityPolicy));
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.body = *body;
    res.written = true;
  };
}

}  // namespace orbisk::front
