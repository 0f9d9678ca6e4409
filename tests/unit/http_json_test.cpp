/*
 * Pins down the text that the JSON encoder writes for numbers, strings, maps and records. Plain
 * doubles go straight to AppendDouble, while the other values pass through the EncodeJson helper,
 * which returns the encoded text. Tables pair an input with its expected output; random doubles
 * are instead parsed back and compared. Not-a-number and infinity have no JSON form, so encoding
 * them must throw.
 */
#include "http/json.hpp"
#include "support/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace json = orbisk::http::json;

namespace {

TEST(JsonDouble, LayoutFollowsTheExponentRule) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {12.0, "12"},
      {100.0, "100"},
      {0.5, "0.5"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {123456789012345680000.0, "123456789012345680000"},
      {9.999999999999999e20, "999999999999999900000"},
      {5e-324, "5e-324"},
      {-2.5e-8, "-2.5e-8"},
      {1.5e300, "1.5e+300"},
      {66.66666666666667, "66.66666666666667"},
      {36893488147419103232.0, "36893488147419103000"},
      {0.25, "0.25"},
      {-1234.5, "-1234.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    json::AppendDouble(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonDouble, RoundTripsRandomBitPatterns) {
  // The fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Random bits can also form an infinity or a NaN, which have no number text to read back.
    if (!std::isfinite(d)) continue;
    std::string out;
    json::AppendDouble(out, d);
    double back = std::strtod(out.c_str(), nullptr);
    // Compares bytes, not values, because 0.0 == -0.0 would hide a lost sign.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << out;
  }
}

TEST(JsonDouble, NonFiniteValuesFailNamingTheValue) {
  const struct {
    double value;
    const char* name;
  } cases[] = {{std::nan(""), "NaN"},
               {std::numeric_limits<double>::infinity(), "+Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The bad value sits behind a valid 1.0, so the error has to come out of a nested element
      // after encoding has begun.
      orbisk::testing::EncodeJson(json::Value(json::Array{1.0, c.value}));
      FAIL() << "no error";
    } catch (const json::UnsupportedValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

TEST(JsonReal, SignificantDigitsAndAlwaysAFraction) {
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {0.0, 5, "0.0"},
      {100.0, 5, "100.0"},
      {251.0004, 5, "251.0"},
      {66.666, 5, "66.666"},
      {124.8312, 5, "124.83"},
      {1237.6049, 5, "1237.6"},
      {0.09, 5, "0.09"},
      {0.001, 5, "0.001"},
      {12345.6, 5, "12346.0"},
      {123456.0, 5, "1.2346e+05"},
      {0.00001234, 5, "1.234e-05"},
      {-2.5, 5, "-2.5"},
      {3.14159, 1, "3.0"},
      {1.0 / 3, 17, "0.33333333333333331"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orbisk::testing::EncodeJson(json::Value(json::Real{c.value, c.digits})), c.text);
  }
  EXPECT_THROW(orbisk::testing::EncodeJson(json::Value(json::Real{std::nan(""), 5})),
               json::UnsupportedValueError);
}

TEST(JsonString, Escapes) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\x7f", "\"\x7f\""},
      {"获取系统状态失败", "\"获取系统状态失败\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},                                // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(orbisk::testing::EncodeJson(json::Value(c.in)), c.out);
  }
}

TEST(JsonValue, MapsSortByBytesAndRecordsKeepFieldOrder) {
  // Byte order puts Z (0x5a) before d (0x64), and é last because its first byte is 0xc3.
  json::Object map{{"success", false}, {"data", "Api key Incorrect"}, {"\xc3\xa9", 1}, {"Z", 2}};
  EXPECT_EQ(orbisk::testing::EncodeJson(map),
            R"({"Z":2,"data":"Api key Incorrect","success":false,"é":1})");
  json::Record rec{{"total", std::uint64_t{5}},
                   {"avail", std::int64_t{-3}},
                   {"list", json::Array{}},
                   {"none", nullptr},
                   {"flag", true}};
  EXPECT_EQ(orbisk::testing::EncodeJson(rec),
            R"({"total":5,"avail":-3,"list":[],"none":null,"flag":true})");
  // A detour through double would round this to 18446744073709551616, so the integer limits show
  // that 64-bit values keep their own digits.
  EXPECT_EQ(orbisk::testing::EncodeJson(json::Value(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(orbisk::testing::EncodeJson(json::Value(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
}

struct Sample {
  std::string Name;
  std::uint64_t Count;
  double Ratio;
};

// Sets the JSON names and their order: the member Name appears as "name", and the calls run in the
// order the fields are expected in the text.
template <class F>
void ForEachField(const Sample& s, F&& f) {
  f("name", s.Name);
  f("count", s.Count);
  f("ratio", s.Ratio);
}

TEST(JsonValue, RecordsFromFieldLists) {
  EXPECT_EQ(orbisk::testing::EncodeJson(orbisk::testing::FromRecord(Sample{"eth0", 7, 0.5})),
            R"({"name":"eth0","count":7,"ratio":0.5})");
}

}  // namespace
