/*
 * Builds a stateless handler whose 302 names one target twice, in the Location header and the HTML
 * link.
 */
#include "ui/root_redirect.hpp"

#include <string>

namespace orbisk::ui {

http::Handler RootRedirect() {
  return [](http::Context& ctx) {
    ctx.response().SetHeader("Location", std::string(kRootLocation));
    ctx.Text(302, "text/html; charset=utf-8",
             "<a href=\"" + std::string(kRootLocation) + "\">Found</a>.\n\n");
  };
}

}  // namespace orbisk::ui
