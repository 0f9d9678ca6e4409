#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace orbisk::base {
namespace {

TEST(Ascii, LowerCaseTouchesLettersOnly) {
  EXPECT_EQ(ToLower("KVM Guest"), "kvm guest");
  EXPECT_EQ(ToLower("Ä-Z_9"), "Ä-z_9");  // the bytes of a UTF-8 sequence stay as they are
}

TEST(Ascii, FoldedComparisons) {
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("Key", "Keys"));
  EXPECT_FALSE(EqualFold("[", "{"));  // '[' | 0x20 == '{', but neither is a letter
  EXPECT_TRUE(HasPrefixFold("HTTPS://host/", "https://"));
  EXPECT_FALSE(HasPrefixFold("http:", "http://"));
}

}  // namespace
}  // namespace orbisk::base
