/*
 * Checks how configured listen addresses become sockets to open: a text is reduced to one
 * canonical spelling or refused, a list is reduced to a plan, and an address with its port is
 * written as text. Whole plans are compared, so their order counts as well as their content. In a
 * ListenAddress the first flag marks IPv6, and the second marks an IPv6 socket that leaves IPv4
 * alone.
 */
#include "http/listen_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orbisk::http {
namespace {

TEST(ListenAddress, CanonicalText) {
  const struct {
    // A view with its own length, because one row holds a zero byte after a valid address and must
    // be refused, not cut short at that byte.
    std::string_view text;
    std::optional<std::string> canonical;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"10.0.0.5", "10.0.0.5"},
      {"::1", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"fe80::1", "fe80::1"},
      // An IPv4-mapped address is the IPv4 address it maps.
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::FFFF:7f00:1", "127.0.0.1"},
      // Not addresses: names, ports, brackets, zones, prefixes, short or padded forms.
      {"", std::nullopt},
      {"localhost", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]:8080", std::nullopt},
      {"fe80::1%lo", std::nullopt},
      {"10.0.0.0/8", std::nullopt},
      {"127.1", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {std::string_view("127.0.0.1\0x", 11), std::nullopt},
      {":::", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(CanonicalAddress(c.text), c.canonical);
  }
}

// Entries keep the order in which they were configured. For ::1, :: and one IPv4 address, the
// wildcard absorbs ::1 and the IPv4 entry makes the wildcard IPv6-only, which leaves two sockets.
TEST(ListenAddress, PlanServesEachAddressOnce) {
  using Plan = std::vector<ListenAddress>;
  const ListenAddress loop4{"127.0.0.1", false, false};
  const ListenAddress other4{"10.0.0.5", false, false};
  const ListenAddress any4{"0.0.0.0", false, false};
  const ListenAddress loop6{"::1", true, true};
  const ListenAddress any6_dual{"::", true, false};
  const ListenAddress any6_only{"::", true, true};
  const struct {
    std::vector<std::string> addresses;
    Plan plan;
  } cases[] = {
      {{}, {}},
      {{"127.0.0.1"}, {loop4}},
      {{"127.0.0.1", "10.0.0.5"}, {loop4, other4}},
      {{"::1"}, {loop6}},
      {{"127.0.0.1", "::1"}, {loop4, loop6}},
      {{"127.0.0.1", "127.0.0.1"}, {loop4}},
      // "::" alone takes IPv4 too, as the default socket does; beside an IPv4 address it leaves
      // IPv4 to that one.
      {{"::"}, {any6_dual}},
      {{"::", "0.0.0.0"}, {any6_only, any4}},
      {{"0.0.0.0", "::"}, {any4, any6_only}},
      {{"::", "127.0.0.1"}, {any6_only, loop4}},
      // An address its family's wildcard already serves is left to the wildcard.
      {{"127.0.0.1", "0.0.0.0"}, {any4}},
      {{"::1", "::", "10.0.0.5"}, {any6_only, other4}},
      {{"::", "::1"}, {any6_dual}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& a : c.addresses) trace += a + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(ListenPlan(c.addresses), c.plan);
  }
}

TEST(ListenAddress, HostPortBracketsIpv6) {
  EXPECT_EQ(HostPort({"127.0.0.1", false, false}, 8080), "127.0.0.1:8080");
  EXPECT_EQ(HostPort({"::1", true, true}, 8080), "[::1]:8080");
  // Port 0 is written out like any other.
  EXPECT_EQ(HostPort({"::", true, false}, 0), "[::]:0");
}

}  // namespace
}  // namespace orbisk::http
