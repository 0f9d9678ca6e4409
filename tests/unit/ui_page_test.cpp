#include "ui/handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tls/digest.hpp"
#include "ui/page.hpp"
#include "ui/quicker_refresh.hpp"

namespace orbisk::ui {
namespace {

using namespace std::chrono_literals;

http::Response Serve(NetworkPanels tests = {}, PageChoices choices = {}) {
  http::Router router;
  router.GET("/ui", {PageHandler(tests, choices)});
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

// What stands between <script> and </script>, which the policy admits by its hash.
std::string_view Script(std::string_view page) {
  const std::size_t open = page.find("<script>") + 8;
  return page.substr(open, page.find("</script>") - open);
}

// The policy with the page's script hash in place of whatever it names there.
std::string PolicyFor(std::string_view page) {
  std::string policy(kContentSecurityPolicy);
  const std::size_t at = policy.find("script-src 'sha256-") + 19;
  policy.replace(at, policy.find('\'', at) - at, tls::Sha256Base64(Script(page)));
  return policy;
}

TEST(UiPage, ThePolicyNamesTheHashOfItsScript) {
  EXPECT_EQ(tls::Sha256Base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(tls::Sha256Base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(PolicyFor(kPage), kContentSecurityPolicy);
}

// A test agent's shorter choice: offered first, taken from the select and the kept preferences,
// its script admitted by the policy; the rest of the page as built.
TEST(UiPage, OffersAQuickerRefreshWhenGivenOne) {
  http::Response res = Serve({false, true}, {.quicker_refresh = 200ms});
  EXPECT_EQ(res.status, 200);
  std::string expected(kPage);
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"<option value=\"1000\">",
                                            "<option value=\"200\">0.2 s</option>"
                                            "<option value=\"1000\">"},
        {"Math.max(1000, Number($('every').value)", "Math.max(200, Number($('every').value)"},
        {"Number(p.every) >= 1000", "Number(p.every) >= 200"},
        {"data-network-tests=\"", "data-network-tests=\"iperf3"}}) {
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  }
  EXPECT_EQ(res.body, expected);
  const std::string policy(http::FirstHeader(res.headers, "Content-Security-Policy"));
  EXPECT_EQ(policy, PolicyFor(res.body));
  EXPECT_NE(policy, kContentSecurityPolicy);

  Result<PageAndPolicy> labelled = WithQuickerRefresh(kPage, kContentSecurityPolicy, 250ms);
  ASSERT_FALSE(labelled.err) << labelled.err.message();
  EXPECT_NE(labelled.value.page.find("<option value=\"250\">0.25 s</option>"), std::string::npos);
}

TEST(UiPage, AQuickerRefreshIsBelowASecondAndNeedsItsPlaces) {
  for (auto every : {0ms, -5ms, 1000ms, 1500ms}) {
    SCOPED_TRACE(every.count());
    EXPECT_TRUE(WithQuickerRefresh(kPage, kContentSecurityPolicy, every).err);
  }
  std::string without_select(kPage);
  without_select.erase(without_select.find("<option value=\"1000\">"), 8);
  Result<PageAndPolicy> made = WithQuickerRefresh(without_select, kContentSecurityPolicy, 200ms);
  ASSERT_TRUE(made.err);
  EXPECT_NE(made.err.message().find("<option value=\"1000\">"), std::string::npos);
  EXPECT_TRUE(WithQuickerRefresh(kPage, "default-src 'none'", 200ms).err);
  // Served as built when the choice cannot be made.
  EXPECT_EQ(Serve({}, {.quicker_refresh = 5000ms}).body, kPage);
}

}  // namespace
}  // namespace orbisk::ui
