/*
 * Runs tables of texts through ParseInt32 and IsIntegerText to fix which spellings count as an
 * integer, what value they give and whether a refused text earns a range error or a parse error.
 * By default a bare leading zero means octal; with LeadingZero::kDecimal only the lettered
 * prefixes change the base. IsIntegerText judges the spelling alone, without the 32-bit limit.
 */
#include "app/integer_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbisk::app {
namespace {

TEST(IntegerSyntax, Int32TakesItsBaseFromThePrefix) {
  const struct {
    std::string_view text;
    std::int32_t value;
    std::string error;
  } cases[] = {
      {"0", 0, ""},
      {"8080", 8080, ""},
      {"+12", 12, ""},
      {"-0", 0, ""},
      {"0x1F90", 8080, ""},
      {"0X1f90", 8080, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"0B101", 5, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},  // the prefix counts as a digit
      {"0_17", 15, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"-0x80000000", -2147483647 - 1, ""},
      {"2147483648", 0, "value out of range"},
      {"-2147483649", 0, "value out of range"},
      {"4294967296", 0, "value out of range"},
      {"99999999999x", 0, "value out of range"},  // the range is noticed before the bad byte
      {"", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-5", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"0x1G", 0, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Result<std::int32_t> parsed = ParseInt32(c.text);
    EXPECT_EQ(parsed.err.message(), c.error);
    // A refused text is checked by its message alone, so the 0 in the error rows is filler and
    // promises nothing about parsed.value.
    if (c.error.empty()) {
      EXPECT_EQ(parsed.value, c.value);
    }
  }
}

// Here 017 gives 17 rather than 15 and 09 becomes valid, yet 0x1F is still 31. Extra zeros do not
// count towards the size: 0002147483647 fits, while 02147483648 is one past the maximum.
TEST(IntegerSyntax, ALeadingZeroIsDecimalWhereAsked) {
  const struct {
    std::string_view text;
    std::int32_t value;
    std::string error;
  } cases[] = {
      {"017", 17, ""},
      {"09", 9, ""},
      {"-017", -17, ""},
      {"0_8", 8, ""},
      {"000", 0, ""},
      {"0", 0, ""},
      {"0002147483647", 2147483647, ""},
      {"02147483648", 0, "value out of range"},
      {"0x1F", 31, ""},
      {"0o17", 15, ""},
      {"0b11", 3, ""},
      {"019a", 0, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Result<std::int32_t> parsed = ParseInt32(c.text, LeadingZero::kDecimal);
    EXPECT_EQ(parsed.err.message(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(parsed.value, c.value);
    }
  }
  // 9 is not an octal digit, so the same text is refused once the argument is left out.
  EXPECT_TRUE(IsIntegerText("09", LeadingZero::kDecimal));
  EXPECT_FALSE(IsIntegerText("09"));
}

TEST(IntegerSyntax, IntegerTextOfAnySize) {
  // The last text, twenty nines, is too large even for 64 bits and still passes.
  for (const char* text :
       {"0", "-0", "+12", "0b101", "0O17", "0x1F", "017", "99999999999999999999"}) {
    EXPECT_TRUE(IsIntegerText(text)) << text;
  }
  for (const char* text : {"", "-", "08", "0b2", "0x", "1.5", "0x1g", "1e3", " 1"}) {
    EXPECT_FALSE(IsIntegerText(text)) << text;
  }
}

}  // namespace
}  // namespace orbisk::app
