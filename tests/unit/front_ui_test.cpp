/*
 * Checks the embedded page and the handler that serves it. Serve sends one GET through a fresh
 * router and returns the response. The page constant is the baseline: with no network tests
 * enabled the body equals it, and otherwise the body grows by the names placed in one attribute of
 * the html tag.
 */
#include "front/ui_handler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "front/ui/ui_page.hpp"

namespace orbisk::front {
namespace {

http::Response Serve(UiNetworkTests tests = {}) {
  http::Router router;
  router.GET("/ui", {UiHandler(tests)});
  // Carries a key in both the query and a header, so that the comparison with kUiPage shows that
  // neither changes the answer.
  auto request = http::Request::Make("GET", "/ui?key=ignored", 11, {{"Key", "anything"}});
  return router.Dispatch(*request).response;
}

TEST(UiPage, EmbeddedWholeAndSmall) {
  EXPECT_EQ(kUiPage.substr(0, 15), "<!doctype html>");
  // The last 8 bytes are the 7 of the closing tag and a newline; a page cut short fails here.
  EXPECT_EQ(kUiPage.substr(kUiPage.size() - 8), "</html>\n");
  EXPECT_LT(kUiPage.size(), 60u * 1024);
  // Inline code is admitted by hash only, and nothing but the page's own origin is reachable.
  EXPECT_EQ(kUiContentSecurityPolicy.find("unsafe"), std::string_view::npos);
  // Matches http: and https: sources alike.
  EXPECT_EQ(kUiContentSecurityPolicy.find("http"), std::string_view::npos);
  EXPECT_EQ(kUiContentSecurityPolicy.find('*'), std::string_view::npos);
}

TEST(UiPage, ServedAsHtmlWithItsPolicyWhateverTheKey) {
  http::Response res = Serve();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(http::FirstHeader(res.headers, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(http::FirstHeader(res.headers, "Content-Security-Policy"), kUiContentSecurityPolicy);
  EXPECT_EQ(http::FirstHeader(res.headers, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.body, kUiPage);
}

// The page shows the panels of the network tests that the agent names.
TEST(UiPage, NamesTheNetworkTestsItRuns) {
  const struct {
    UiNetworkTests tests;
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
    // The names must be the only addition: with both tests on, "mtr iperf3" makes the body 10
    // bytes longer.
    EXPECT_EQ(body.size(), kUiPage.size() + c.names.size());
  }
}

}  // namespace
}  // namespace orbisk::front
