#include "front/ui_handler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "front/ui/ui_page.hpp"

namespace orbisk::front {
namespace {

Response Serve(bool network_tests) {
  Router router;
  router.GET("/ui", {UiHandler(network_tests)});
  auto request = Request::Make("GET", "/ui?key=ignored", 11, {{"Key", "anything"}});
  return router.Dispatch(*request).response;
}

TEST(UiPage, EmbeddedWholeAndSmall) {
  EXPECT_EQ(kUiPage.substr(0, 15), "<!doctype html>");
  EXPECT_EQ(kUiPage.substr(kUiPage.size() - 8), "</html>\n");
  EXPECT_LT(kUiPage.size(), 60u * 1024);
  // Inline code is admitted by hash only, and nothing but the page's own origin is reachable.
  EXPECT_EQ(kUiContentSecurityPolicy.find("unsafe"), std::string_view::npos);
  EXPECT_EQ(kUiContentSecurityPolicy.find("http"), std::string_view::npos);
  EXPECT_EQ(kUiContentSecurityPolicy.find('*'), std::string_view::npos);
}

TEST(UiPage, ServedAsHtmlWithItsPolicyWhateverTheKey) {
  Response res = Serve(false);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.Header("Content-Security-Policy"), kUiContentSecurityPolicy);
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.body, kUiPage);
}

// The page shows its network test panels only when the agent runs the tests.
TEST(UiPage, NetworkTestPanelsFollowTheSwitch) {
  EXPECT_NE(Serve(false).body.find("<html lang=\"en\" data-network-tests=\"off\">"),
            std::string::npos);
  std::string on = Serve(true).body;
  EXPECT_NE(on.find("<html lang=\"en\" data-network-tests=\"on\">"), std::string::npos);
  EXPECT_EQ(on.size(), kUiPage.size() - 1);
}

}  // namespace
}  // namespace orbisk::front
