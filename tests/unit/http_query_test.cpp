/*
 * Exercises the reading of a request target from the outside in: splitting it into path and query,
 * undoing percent escapes, looking up query values and turning one into a 32-bit integer. Bad
 * input is treated differently at each level: a bad target or escape gives an empty optional, a
 * bad query pair is left out, and a bad number reads as 0.
 */
#include "http/query.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orbisk::http {
namespace {

TEST(SplitTarget, OriginAbsoluteAndAsteriskForms) {
  const struct {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  } cases[] = {
      {"/mtr", true, "/mtr", ""},
      {"/mtr?host=a&count=3", true, "/mtr", "host=a&count=3"},
      {"/mtr?", true, "/mtr", ""},
      {"/a?b?c", true, "/a", "b?c"},  // only the first '?' separates
      {"http://example.org/stat?key=k", true, "/stat", "key=k"},
      {"HTTP://example.org", true, "", ""},
      {"*", true, "*", ""},
      {"mtr", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto parts = SplitTarget(c.target);
    // Stops the test on a mismatch, because the result is dereferenced below.
    ASSERT_EQ(parts.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
  }
}

TEST(Decode, PathKeepsPlusQueryMakesItABlank) {
  EXPECT_EQ(DecodePath("/st%61t"), "/stat");
  EXPECT_EQ(DecodePath("/a+b%2Fc%2f"), "/a+b/c/");
  EXPECT_EQ(DecodeQueryComponent("a+b%20c%3C"), "a b c<");
  for (const char* bad : {"/%", "/%4", "/%zz", "/%4g", "/a%"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodePath(bad).has_value());
    EXPECT_FALSE(DecodeQueryComponent(bad).has_value());
  }
}

TEST(Query, FirstValueDecodedAndBadPairsDropped) {
  Query q = Query::Parse("key=first&key=second&host=a+b%21&&flag&bad=%zz&ok=1&n%61me=v");
  EXPECT_EQ(q.Get("key"), "first");
  EXPECT_EQ(q.Get("host"), "a b!");
  EXPECT_EQ(q.Get("flag"), "");
  EXPECT_EQ(q.Get("bad"), "");  // dropped, the pairs after it are kept
  EXPECT_EQ(q.Get("ok"), "1");
  EXPECT_EQ(q.Get("name"), "v");
  EXPECT_EQ(q.Get("KEY"), "");  // names match exactly
  EXPECT_EQ(q.Get("absent"), "");
  // Get returns an empty string for a dropped pair and for an absent name alike, so the count
  // shows the difference: two key pairs, host, flag, ok and name remain, while bad and the empty
  // piece between && are gone.
  ASSERT_EQ(q.pairs.size(), 6u);
  EXPECT_EQ(q.pairs[3], (std::pair<std::string, std::string>{"flag", ""}));
}

// Too large a number gives the nearest limit, even with more digits than 64 bits hold: 2147483648
// becomes 2147483647. A stray character voids the whole text, so 5x is 0 and not 5.
TEST(QueryInt, SignAndDigitsClampedAnythingElseZero) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    const char* text;
    std::int32_t want;
  } cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"007", 7},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"99999999999", kMax},
      {"99999999999999999999999999999", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"-99999999999999999999999999", kMin},
      {"", 0},
      {"abc", 0},
      {" 5", 0},
      {"5 ", 0},
      {"5x", 0},
      {"1_000", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"0x10", 0},
      {"1.5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(QueryInt(c.text), c.want);
  }
}

}  // namespace
}  // namespace orbisk::http
