/*
 * Checks unescapeFstab by comparing escaped text with the bytes it must give. Decoding is all or
 * nothing: one invalid escape, bare double quote or bare newline returns the input unchanged. The
 * rows therefore set accepted forms beside near misses in digit count, digit kind or value.
 */
#include <gtest/gtest.h>

#include <string>

#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk::detail {
namespace {

// Both texts are std::string because a decoded value may hold a NUL, which would end a C string
// early.
struct Case {
  const char* name;
  std::string in;
  std::string want;
};

// Octal takes three digits up to 255: \040 is 4 * 8 = 32, a blank, and \377 is 255, but \400 is
// 256 and stays as written. In the \slash row the valid \040 stays undecoded too.
TEST(UnescapeFstab, Cases) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain text unchanged", "/mnt/data", "/mnt/data"},
      {"empty", "", ""},
      {"kernel octal escapes", "/media/USB\\040Stick\\011\\012\\134", "/media/USB Stick\t\n\\"},
      {"octal at the top of the byte range", "a\\377", "a\xff"},
      {"octal above 255 keeps the text", "a\\400b", "a\\400b"},
      {"octal with two digits keeps the text", "a\\04", "a\\04"},
      {"octal with a non-octal digit keeps the text", "a\\048", "a\\048"},
      {"backslash before an ordinary letter keeps the text", "/mnt/back\\slash\\040",
       "/mnt/back\\slash\\040"},
      {"trailing backslash keeps the text", "/mnt/x\\", "/mnt/x\\"},
      {"single quote escape is not valid here", "it\\'s", "it\\'s"},
      {"hex escapes", "\\x41\\x6a\\xFF", "Aj\xff"},
      {"hex with one digit keeps the text", "\\x4", "\\x4"},
      {"hex with a non-hex digit keeps the text", "\\x4g", "\\x4g"},
      {"letter escapes", "\\a\\b\\f\\n\\r\\t\\v\\\\\\\"", "\a\b\f\n\r\t\v\\\""},
      {"\\u gives UTF-8", "caf\\u00e9 \\u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\\U gives UTF-8", "\\U0001F600", "\xf0\x9f\x98\x80"},
      {"\\u with three digits keeps the text", "\\u12a", "\\u12a"},
      {"surrogate keeps the text", "\\ud800", "\\ud800"},
      {"beyond Unicode keeps the text", "\\U00110000", "\\U00110000"},
      {"highest code point", "\\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"unescaped double quote keeps the text", "a\"b\\040", "a\"b\\040"},
      {"unescaped newline keeps the text", "a\nb\\040", "a\nb\\040"},
      {"bytes outside UTF-8 pass through", "caf\xe9\\040x", "caf\xe9 x"},
      {"NUL from octal", "a\\000b", "a\0b"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unescapeFstab(c.in), c.want);
  }
}

}  // namespace
}  // namespace orbisk::probes::disk::detail
