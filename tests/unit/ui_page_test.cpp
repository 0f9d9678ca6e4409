#include "ui/handler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui/page.hpp"

namespace orbisk::ui {
namespace {

http::Response Serve(NetworkPanels tests = {}) {
  http::Router router;
  router.GET("/ui", {PageHandler(tests)});
  auto request = http::Request::Make("GET", "/ui?key=ignored", 11, {{"Key", "anything"}});
  return router.Dispatch(*request).response;
}

TEST(UiPage, EmbeddedWholeAndSmall) {
  EXPECT_EQ(kPage.substr(0, 15), "<!doctype html>");
  EXPECT_EQ(kPage.substr(kPage.size() - 8), "</html>\n");
  EXPECT_LT(kPage.size(), 60u * 1024);
  // Inline code is admitted by hash only, and nothing but the page's own origin is reachable.
  EXPECT_EQ(kContentSecurityPolicy.find("unsafe"), std::string_view::npos);
  EXPECT_EQ(kContentSecurityPolicy.find("http"), std::string_view::npos);
  EXPECT_EQ(kContentSecurityPolicy.find('*'), std::string_view::npos);
}

TEST(UiPage, ServedAsHtmlWithItsPolicyWhateverTheKey) {
  http::Response res = Serve();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(http::FirstHeader(res.headers, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(http::FirstHeader(res.headers, "Content-Security-Policy"), kContentSecurityPolicy);
  EXPECT_EQ(http::FirstHeader(res.headers, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.body, kPage);
}

// The page shows the panels of the network tests that the agent names.
TEST(UiPage, NamesTheNetworkTestsItRuns) {
  const struct {
    NetworkPanels tests;
    std::string names;
  } cases[] = {
      {{false, false}, ""},
      {{true, false}, "mtr"},
      {{false, true}, "iperf3"},
      {{true, true}, "mtr iperf3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    std::string body = Serve(c.tests).body;
    EXPECT_NE(body.find("<html lang=\"en\" data-network-tests=\"" + c.names + "\">"),
              std::string::npos);
    EXPECT_EQ(body.size(), kPage.size() + c.names.size());
  }
}

}  // namespace
}  // namespace orbisk::ui
