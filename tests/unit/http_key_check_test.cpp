/*
 * Sends requests through a router guarded by the key check and compares both the answer and the
 * line the check writes to standard output. Each row of the two tables goes through ExpectKeyCase,
 * which builds its own router, so rows share nothing but the configured key. A request passes when
 * its Key header or its key query value equals that key, and an absent value counts as empty. The
 * matching function and the byte comparison are also called directly.
 */
#include "http/key_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/recovery.hpp"
#include "status/handlers.hpp"
#include "support/capture_fd.hpp"
#include "support/inline_steps.hpp"

namespace orbisk::http {
namespace {

using orbisk::testing::CaptureFd;

struct KeyCase {
  const char* name;
  HeaderList headers;
  const char* query;
  bool passes;
};

// Runs one request through recovery, the key check and a handler that answers "in".
void ExpectKeyCase(const std::string& key, const KeyCase& c) {
  SCOPED_TRACE(c.name);
  Router router;
  router.Use(Recovery);
  router.GET("/mtr", {KeyCheck(key), [](Context& ctx) { ctx.JSON(200, json::Value("in")); }});
  // The capture has to be in place before the request runs, since the line is written while the
  // key check handles it.
  CaptureFd out(1);
  Response response = orbisk::testing::Answer(
      router, *Request::Make("GET", std::string("/mtr") + c.query, 11, c.headers));
  std::string line = out.Text();
  if (c.passes) {
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "\"in\"");
  } else {
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, R"({"data":"Api key Incorrect","success":false})");
    EXPECT_EQ(FirstHeader(response.headers, "Content-Type"), "application/json; charset=utf-8");
  }
  // One key-check line per request, nothing in clear.
  EXPECT_EQ(line.rfind("请求密钥: [", 0), 0u) << line;
  // The first line feed being the last character means one complete line and no second one.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  // A search for an empty string succeeds at position 0, so with an empty key this check would
  // fail on whatever was written.
  if (!key.empty()) {
    EXPECT_EQ(line.find(key), std::string::npos) << line;
  }
  EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
}

TEST(CheckKey, ConfiguredKey) {
  const std::string key = "s3cret";
  // Escapes are decoded before comparing: %63 is c, so s3%63ret matches. A repeated name counts by
  // its first value, so key=wrong&key=s3cret fails although the second is right.
  const KeyCase cases[] = {
      {"header", {{"Key", "s3cret"}}, "", true},
      {"header name in capitals", {{"KEY", "s3cret"}}, "", true},
      {"header name in lower case", {{"key", "s3cret"}}, "", true},
      {"query", {}, "?key=s3cret", true},
      {"query escaped", {}, "?key=s3%63ret", true},
      {"wrong header, right query", {{"Key", "wrong"}}, "?key=s3cret", true},
      {"right header, wrong query", {{"Key", "s3cret"}}, "?key=wrong", true},
      {"both wrong", {{"Key", "wrong"}}, "?key=wrong", false},
      {"both absent", {}, "", false},
      {"prefix of the key", {{"Key", "s3cre"}}, "", false},
      {"key with more after it", {{"Key", "s3cret!"}}, "", false},
      {"query name in capitals", {}, "?KEY=s3cret", false},
      {"duplicate key uses the first", {}, "?key=wrong&key=s3cret", false},
      {"duplicate header uses the first", {{"Key", "wrong"}, {"Key", "s3cret"}}, "", false},
  };
  for (const auto& c : cases) ExpectKeyCase(key, c);
}

TEST(CheckKey, EmptyKey) {
  const std::string key;
  // One absent or empty value is enough to equal the empty key, so only the row with both values
  // filled in fails.
  const KeyCase cases[] = {
      {"no key at all", {}, "", true},
      {"only a header value", {{"Key", "wrong"}}, "", true},
      {"only a query value", {}, "?key=wrong", true},
      {"empty values", {{"Key", ""}}, "?key=", true},
      {"both non-empty", {{"Key", "wrong"}}, "?key=wrong", false},
  };
  for (const auto& c : cases) ExpectKeyCase(key, c);
}

TEST(KeyMatches, LineCarriesTheLabelAndMasks) {
  const Request request = *Request::Make("GET", "/stat?key=q", 11, {{"Key", "h"}});
  CaptureFd out(1);
  EXPECT_FALSE(KeyMatches(request, "c", status::kStatusKeyLabel));
  EXPECT_TRUE(KeyMatches(request, "q", kKeyLabel));
  EXPECT_TRUE(KeyMatches(*Request::Make("GET", "/stat"), "", kKeyLabel));
  // Six stars stand even for a value of one character, so the line does not tell lengths; an empty
  // value shows as empty brackets.
  EXPECT_EQ(out.Text(),
            "请求头密钥: [******], 查询密钥: [******], 配置密钥: [******]\n"
            "请求密钥: [******], 查询密钥: [******], 配置密钥: [******]\n"
            "请求密钥: [], 查询密钥: [], 配置密钥: []\n");
}

TEST(ConstantTimeEqual, BytesAndLengths) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
  // The length is given because a view made from the bare literal would end before the zero byte.
  EXPECT_FALSE(ConstantTimeEqual(std::string_view("a\0", 2), "a"));  // a zero byte is no filler
  EXPECT_TRUE(ConstantTimeEqual("\xff\x80", "\xff\x80"));
}

}  // namespace
}  // namespace orbisk::http
