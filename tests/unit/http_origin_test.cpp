/*
 * Tests how an origin is reduced to a canonical spelling, and how a request's Origin header
 * decides whether the request is accepted. A request without that header is accepted; otherwise
 * the origin has to match the request's own Host or an entry of the configured list. Both
 * comparisons ignore differences of letter case and of a default port written out or left off. The
 * tables hold accepted spellings next to near misses, which pin down the limits of each rule.
 */
#include "http/origin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbisk::http {
namespace {

// Scheme and host are lower-cased and a port equal to the scheme's default is dropped, so 443
// disappears after https but stays after http. The port is read as a number, which makes 0080 the
// default 80. Anything beyond scheme, host and port, even a single closing slash, makes the text
// no origin.
TEST(Origin, CanonicalForm) {
  const struct {
    const char* text;
    const char* canonical;  // empty when it is no origin
  } cases[] = {
      {"https://dash.example:8443", "https://dash.example:8443"},
      {"HTTPS://Dash.Example", "https://dash.example"},
      {"https://dash.example:443", "https://dash.example"},
      {"http://dash.example:80", "http://dash.example"},
      {"http://dash.example:0080", "http://dash.example"},
      {"http://dash.example:443", "http://dash.example:443"},
      {"wss://h:443", "wss://h"},
      {"http://[2001:DB8::1]:8080", "http://[2001:db8::1]:8080"},
      {"http://192.0.2.7", "http://192.0.2.7"},
      {"chrome-extension://abcdef", "chrome-extension://abcdef"},
      {"app+x.y://h:9", "app+x.y://h:9"},
      {"null", ""},
      {"*", ""},
      {"", ""},
      {"https://", ""},
      {"https://dash.example/", ""},
      {"https://dash.example/path", ""},
      {"https://dash.example?q", ""},
      {"https://user@dash.example", ""},
      {"https://dash.example:", ""},
      {"https://dash.example:0", ""},
      {"https://dash.example:65536", ""},
      {"https://dash.example:123456", ""},
      {"https://dash.example:8a", ""},
      {"https://dash example", ""},
      {"https://[::1", ""},
      {"https://[]", ""},
      {"https://[::1]x", ""},
      {"https://[g::1]", ""},
      {"://h", ""},
      {"1http://h", ""},
      {"ht tp://h", ""},
      {"dash.example:8443", ""},
      {"https://a.example, https://b.example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> canonical = CanonicalOrigin(c.text);
    if (*c.canonical == '\0') {
      // The streamed value is read only when the expectation fails, which is when there is one.
      EXPECT_FALSE(canonical) << *canonical;
    } else {
      EXPECT_EQ(canonical.value_or("(none)"), c.canonical);
    }
  }
}

TEST(Origin, AnUpgradeComesFromItsOwnHostOrAnAllowedOrigin) {
  // The second entry has no port, yet the same http origin with port 80 matches it. The scheme
  // counts in this list: the https origin of that host is refused.
  const std::vector<std::string> allowed{"https://dash.example:8443", "http://grafana.example"};
  // Against the Host header only name and port count, not whether the page came by http or https.
  // A Host without a port takes the default of the origin's scheme, so it matches an https origin
  // with port 443. A Host with port 443 does not match an http origin without a port, which means
  // 80.
  const struct {
    HeaderList headers;
    bool allowed;
  } cases[] = {
      // No Origin: a command-line client, whatever its Host.
      {{}, true},
      {{{"Host", "agent.example:8080"}}, true},
      // The page's own host and port.
      {{{"Host", "agent.example:8080"}, {"Origin", "http://agent.example:8080"}}, true},
      {{{"Host", "Agent.Example:8080"}, {"origin", "https://AGENT.example:8080"}}, true},
      {{{"Host", "agent.example"}, {"Origin", "http://agent.example"}}, true},
      {{{"Host", "agent.example:80"}, {"Origin", "http://agent.example"}}, true},
      {{{"Host", "agent.example"}, {"Origin", "https://agent.example:443"}}, true},
      {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, true},
      {{{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, true},
      // Another host, another port, or the same host behind another default port.
      {{{"Host", "agent.example:8080"}, {"Origin", "https://evil.example"}}, false},
      {{{"Host", "agent.example:8080"}, {"Origin", "http://agent.example:8081"}}, false},
      {{{"Host", "agent.example:8080"}, {"Origin", "http://agent.example"}}, false},
      {{{"Host", "agent.example"}, {"Origin", "http://agent.example:8080"}}, false},
      {{{"Host", "agent.example:443"}, {"Origin", "http://agent.example"}}, false},
      {{{"Host", "agent.example.evil"}, {"Origin", "http://agent.example"}}, false},
      {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.2:8080"}}, false},
      // What is no origin, or no Host, never matches.
      {{{"Host", "agent.example:8080"}, {"Origin", "null"}}, false},
      {{{"Host", "agent.example:8080"}, {"Origin", ""}}, false},
      {{{"Host", "agent.example:8080"}, {"Origin", "http://agent.example:8080/"}}, false},
      {{{"Origin", "http://agent.example:8080"}}, false},
      {{{"Host", ""}, {"Origin", "http://agent.example:8080"}}, false},
      {{{"Host", "agent.example:8080"}, {"Origin", "chrome-extension://agent.example"}}, false},
      // The pages allowed_origins lists, in any spelling of theirs.
      {{{"Host", "agent.example:8080"}, {"Origin", "https://dash.example:8443"}}, true},
      {{{"Host", "agent.example:8080"}, {"Origin", "HTTPS://Dash.Example:8443"}}, true},
      {{{"Host", "agent.example:8080"}, {"Origin", "http://grafana.example:80"}}, true},
      {{{"Origin", "http://grafana.example"}}, true},
      {{{"Host", "agent.example:8080"}, {"Origin", "https://grafana.example"}}, false},
      {{{"Host", "agent.example:8080"}, {"Origin", "https://dash.example"}}, false},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the printed headers identify a failing one.
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    const Request request = *Request::Make("GET", "/iperf3ws", 11, c.headers);
    EXPECT_EQ(OriginAllowed(request, allowed), c.allowed);
  }
  // Without the key only the page's own origin may.
  const Request dash = *Request::Make(
      "GET", "/iperf3ws", 11, {{"Host", "agent.example"}, {"Origin", "https://dash.example:8443"}});
  // This origin is accepted above because it is listed; with an empty list it would have to match
  // the Host, and it does not.
  EXPECT_FALSE(OriginAllowed(dash, {}));
}

}  // namespace
}  // namespace orbisk::http
