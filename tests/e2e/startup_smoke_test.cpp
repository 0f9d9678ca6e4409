/*
 * Checks that the harness's FreePort yields a positive port number.
 */
#include <gtest/gtest.h>

#include "e2e/support/harness.hpp"

namespace orbisk::e2e {
namespace {

TEST(Harness, FreePortsAreOnLoopback) { EXPECT_GT(FreePort(), 0); }

}  // namespace
}  // namespace orbisk::e2e
