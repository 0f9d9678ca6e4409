/*
 * Prepares the status page once and returns a handler that serves the finished text on each
 * request. The optional quicker refresh is applied first, then the names of the enabled tests are
 * written into the page.
 */
#include "ui/handler.hpp"

#include <memory>
#include <string>

#include "base/console.hpp"
#include "ui/page.hpp"
#include "ui/quicker_refresh.hpp"

namespace orbisk::ui {

http::Handler PageHandler(NetworkPanels panels, PageChoices choices) {
  std::string page(kPage);
  std::string policy(kContentSecurityPolicy);
  if (choices.quicker_refresh.count() != 0) {
    // Page and policy are replaced together or not at all, so a failure leaves the built pair in
    // use.
    Result<PageAndPolicy> quicker =
        WithQuickerRefresh(kPage, kContentSecurityPolicy, choices.quicker_refresh);
    if (quicker.err) {
      base::WriteStderr("the page keeps its own refresh choices: " + quicker.err.message() + "\n");
    } else {
      page = std::move(quicker.value.page);
      policy = std::move(quicker.value.policy);
    }
  }
  // The page reads this marker to decide which network test panels to show.
  constexpr std::string_view kMarker = "data-network-tests=\"";
  // The names go right behind the opening quote: with both panels on, the attribute begins "mtr
  // iperf3", with one just its name. A page without the marker is left as it is.
  if (std::size_t at = page.find(kMarker); at != std::string::npos) {
    std::string names = panels.mtr ? "mtr" : "";
    if (panels.iperf3) names += names.empty() ? "iperf3" : " iperf3";
    page.insert(at + kMarker.size(), names);
  }
  // Shared pointers let copies of the handler use one text.
  auto body = std::make_shared<const std::string>(std::move(page));
  auto header = std::make_shared<const std::string>(std::move(policy));
  return [body, header](http::Context& ctx) {
    http::Response& res = ctx.response();
    res.status = 200;
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.SetHeader("Content-Security-Policy", *header);
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.body = *body;
    res.written = true;
  };
}

}  // namespace orbisk::ui
