// The routes that settings switch on answer HEAD as GET without the body, and with the page on,
// / leads to it. Switched off, each path is the 404 of any unknown one.
#include <gtest/gtest.h>

#include <string>

#include "e2e/support/harness.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using orbisk::testing::TempTree;

constexpr char kKey[] = "opt-in-routes-key";
constexpr char kNotFound[] = "404 page not found";

TEST(OptInRoutes, HeadAnswersAsGetWithoutTheBody) {
  TempTree tree;
  auto agent =
      Agent::StartOnFreePort({"-c", tree.Write("orbisk.yaml", std::string("key: ") + kKey +
                                                                  "\nui: true\nmetrics: true\n")});
  const int port = agent->port();

  HttpResponse scrape = Request(port, "HEAD", "/metrics", {{"Key", kKey}});
  EXPECT_EQ(scrape.status, 200) << scrape.raw;
  EXPECT_EQ(scrape.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_GT(std::stoul(scrape.Header("Content-Length")), 1000u);  // the length of the figures
  EXPECT_EQ(scrape.body, "");
  // The key is checked as for GET, with its console line.
  EXPECT_TRUE(agent->WaitForStdout("指标请求密钥: [******]")) << agent->Stdout();
  HttpResponse refused = Request(port, "HEAD", "/metrics");
  EXPECT_EQ(refused.status, 500) << refused.raw;
  EXPECT_EQ(refused.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(refused.body, "");

  HttpResponse page = Get(port, "/ui");
  HttpResponse page_head = Request(port, "HEAD", "/ui");
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_EQ(page_head.status, 200) << page_head.raw;
  EXPECT_EQ(page_head.Header("Content-Length"), std::to_string(page.body.size()));
  EXPECT_EQ(page_head.Header("Content-Security-Policy"), page.Header("Content-Security-Policy"));
  EXPECT_EQ(page_head.body, "");

  // The routes no setting adds keep their answer to HEAD.
  HttpResponse mtr = Request(port, "HEAD", "/mtr");
  EXPECT_EQ(mtr.status, 404) << mtr.raw;
  EXPECT_EQ(mtr.body, "");
}

TEST(OptInRoutes, TheRootLeadsToThePageWhenItIsServed) {
  TempTree tree;
  auto agent = Agent::StartOnFreePort(
      {"-c", tree.Write("orbisk.yaml", std::string("key: ") + kKey + "\nui: true\n")});
  const int port = agent->port();

  // A key in the address stays out of the Location: the page asks for the key itself.
  for (const char* target : {"/", "/?key=opt-in-routes-key"}) {
    SCOPED_TRACE(target);
    HttpResponse root = Get(port, target);
    EXPECT_EQ(root.status, 302) << root.raw;
    EXPECT_EQ(root.Header("Location"), "ui");
    EXPECT_EQ(root.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(root.body, "<a href=\"ui\">Found</a>.\n\n");
    EXPECT_EQ(root.raw.find(kKey), std::string::npos);
  }
  HttpResponse head = Request(port, "HEAD", "/");
  EXPECT_EQ(head.status, 302) << head.raw;
  EXPECT_EQ(head.Header("Location"), "ui");
  EXPECT_EQ(head.body, "");

  // A client that follows redirects lands on the page.
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  RunResult curl = RunProgram(
      "curl", {"-sSL", "-o", "/dev/null", "-w", "%{http_code} %{url_effective}", base + "/"});
  EXPECT_EQ(curl.out, "200 " + base + "/ui") << curl.err;
  // The redirect checks no key and prints nothing: the one key-check line is that of the request
  // after it (console lines keep their order).
  EXPECT_EQ(Get(port, "/mtr", {{"Key", kKey}}).status, 200);
  ASSERT_TRUE(agent->WaitForKeyChecks(1)) << agent->Stdout();
  EXPECT_EQ(Count(agent->Stdout(), "配置密钥"), 1u) << agent->Stdout();
}

TEST(OptInRoutes, SwitchedOffTheyAreUnknownPaths) {
  auto agent = Agent::StartOnFreePort();
  const int port = agent->port();
  for (const char* method : {"GET", "HEAD"}) {
    for (const char* path : {"/", "/ui", "/metrics"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      HttpResponse response = Request(port, method, path);
      EXPECT_EQ(response.status, 404) << response.raw;
      EXPECT_EQ(response.Header("Content-Type"), "text/plain");
      EXPECT_EQ(response.body, std::string(method) == "GET" ? kNotFound : "");
    }
  }
}

}  // namespace
}  // namespace orbisk::e2e
