/*
 * Checks the steps that take a trace from query string to target address: reading the query into a
 * request, recognising numeric hosts, choosing among lookup answers and refusing addresses that
 * cannot be probed. Each step is called on its own with literal input, so no test here resolves a
 * name or sends a probe. Failures are compared by their exact message, which makes the wording
 * part of what these tests fix.
 */
#include "nettest/trace/trace_request.hpp"

#include <gtest/gtest.h>

#include "nettest/host_lookup.hpp"

namespace orbisk::nettest::trace {
namespace {

TEST(TraceQuery, ReadsHostCountFamilyAndProto) {
  // Rows with an error leave the remaining columns as fillers that are never compared. An empty
  // count means the default of 5, and %2B100 decodes to +100, so a leading plus sign is accepted
  // at the upper limit.
  const struct {
    const char* query;
    const char* error;  // empty when the query is accepted
    int count;
    Family family;
    ProbeKind kind;
  } cases[] = {
      {"host=example.org", "", 5, Family::kPreferIPv4, ProbeKind::kUdp},
      {"host=example.org&count=", "", 5, Family::kPreferIPv4, ProbeKind::kUdp},
      {"host=example.org&count=1", "", 1, Family::kPreferIPv4, ProbeKind::kUdp},
      {"host=example.org&count=%2B100", "", 100, Family::kPreferIPv4, ProbeKind::kUdp},
      {"host=example.org&ipv6=1", "", 5, Family::kIPv6, ProbeKind::kUdp},
      {"host=example.org&ipv4=1&ipv6=0", "", 5, Family::kIPv4, ProbeKind::kUdp},
      {"host=example.org&proto=icmp", "", 5, Family::kPreferIPv4, ProbeKind::kIcmp},
      {"host=example.org&proto=udp", "", 5, Family::kPreferIPv4, ProbeKind::kUdp},
      {"", "host is empty", 0, {}, {}},
      {"host=&count=3", "host is empty", 0, {}, {}},
      {"host=h&count=0", "count must be between 1 and 100", 0, {}, {}},
      {"host=h&count=101", "count must be between 1 and 100", 0, {}, {}},
      {"host=h&count=-3", "count must be between 1 and 100", 0, {}, {}},
      {"host=h&count=abc", "count must be between 1 and 100", 0, {}, {}},
      {"host=h&count=99999999999", "count must be between 1 and 100", 0, {}, {}},
      {"host=h&ipv4=1&ipv6=1", "ipv4 and ipv6 cannot both be asked for", 0, {}, {}},
      {"host=h&proto=tcp", "proto must be udp or icmp", 0, {}, {}},
      {"host=h&proto=ICMP", "proto must be udp or icmp", 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Result<TraceRequest> read = ReadTraceQuery(http::Query::Parse(c.query));
    if (*c.error != '\0') {
      EXPECT_EQ(read.err.message(), c.error);
      // A refused query has no request worth comparing, so the row ends with its message.
      continue;
    }
    // Stops the whole test, not just this row, so the value is never read after an error.
    ASSERT_FALSE(read.err) << read.err.message();
    EXPECT_EQ(read.value.count, c.count);
    EXPECT_EQ(read.value.family, c.family);
    EXPECT_EQ(read.value.kind, c.kind);
  }
}

TEST(HostLookup, ChoosesByFamilyPreferringIpv4) {
  const SocketAddress v6 = *SocketAddress::FromNumeric("2001:db8::1");
  const SocketAddress v4 = *SocketAddress::FromNumeric("192.0.2.1");
  const SocketAddress v4b = *SocketAddress::FromNumeric("192.0.2.2");
  // Turns an empty choice into "none", so every case below compares plain text.
  auto chosen = [](const std::vector<SocketAddress>& answers, Family family) {
    std::optional<SocketAddress> address = ChooseAddress(answers, family);
    return address ? address->Text() : std::string("none");
  };
  // The IPv6 answer comes first yet loses to IPv4, and of the two IPv4 answers the earlier one
  // wins.
  EXPECT_EQ(chosen({v6, v4, v4b}, Family::kPreferIPv4), "192.0.2.1");
  EXPECT_EQ(chosen({v6}, Family::kPreferIPv4), "2001:db8::1");
  EXPECT_EQ(chosen({v4, v6}, Family::kIPv6), "2001:db8::1");
  EXPECT_EQ(chosen({v6, v4b}, Family::kIPv4), "192.0.2.2");
  // A demanded family never falls back to the other, unlike the preference for IPv4 above, which
  // settles for IPv6.
  EXPECT_EQ(chosen({v4}, Family::kIPv6), "none");
  EXPECT_EQ(chosen({}, Family::kPreferIPv4), "none");
}

TEST(HostLookup, LiteralsNeedNoLookup) {
  // An empty outcome means the host is a name and still has to be looked up; a literal gives a
  // result at once, holding either an address or an error.
  EXPECT_FALSE(NumericHost("target.test", Family::kPreferIPv4));
  auto v4 = NumericHost("203.0.113.2", Family::kPreferIPv4);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->value.Text(), "203.0.113.2");
  auto mismatch = NumericHost("203.0.113.2", Family::kIPv6);
  // The outcome is present although it is an error: a literal of the wrong family is settled here
  // and not passed on to a lookup.
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->err.message(), "lookup 203.0.113.2: no IPv6 address");
  auto v6 = NumericHost("2001:db8:3::2", Family::kIPv6);
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->err);
}

TEST(HostLookup, OnlyUnicastAddressesAreProbed) {
  const struct {
    const char* address;
    bool probeable;
  } cases[] = {
      {"203.0.113.2", true}, {"127.0.0.1", true},  {"2001:db8::1", true},
      {"::1", true},         {"0.0.0.0", false},   {"255.255.255.255", false},
      {"224.0.0.1", false},  {"239.1.2.3", false}, {"::", false},
      {"ff02::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The dereference relies on every address in the table being a valid numeric literal.
    Error err = CheckProbeable(*SocketAddress::FromNumeric(c.address));
    EXPECT_EQ(!err, c.probeable);
    if (err) {
      EXPECT_EQ(err.message(), std::string(c.address) + " is not a unicast address");
    }
  }
}

}  // namespace
}  // namespace orbisk::nettest::trace
