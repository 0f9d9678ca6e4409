#include "remote_write/url.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbisk::remote_write {
namespace {

TEST(RemoteWriteUrl, WriteEndpoints) {
  struct Case {
    std::string text;
    bool tls;
    std::string host;
    int port;
    std::string target;
    bool ip;
    std::string host_header, display;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9090/api/v1/write", false, "127.0.0.1", 9090, "/api/v1/write", true,
       "127.0.0.1:9090", "http://127.0.0.1:9090/api/v1/write"},
      {"https://Mimir.Example.net/api/v1/push", true, "mimir.example.net", 443, "/api/v1/push",
       false, "mimir.example.net", "https://mimir.example.net/api/v1/push"},
      {"HTTP://vm:8428", false, "vm", 8428, "/", false, "vm:8428", "http://vm:8428/"},
      {"http://vm:80/insert/0/prometheus/api/v1/write?extra_label=dc%3D1", false, "vm", 80,
       "/insert/0/prometheus/api/v1/write?extra_label=dc%3D1", false, "vm",
       "http://vm/insert/0/prometheus/api/v1/write?..."},
      {"https://[::1]:8443/api/v1/write", true, "::1", 8443, "/api/v1/write", true, "[::1]:8443",
       "https://[::1]:8443/api/v1/write"},
      {"http://[fe80::1]/w", false, "fe80::1", 80, "/w", true, "[fe80::1]", "http://[fe80::1]/w"},
      {"http://h?tenant=a", false, "h", 80, "/?tenant=a", false, "h", "http://h/?..."},
  };
  for (const Case& c : cases) {
    Result<Url> url = ParseUrl(c.text);
    ASSERT_FALSE(url.err) << c.text << ": " << url.err.message();
    EXPECT_EQ(url.value.tls, c.tls) << c.text;
    EXPECT_EQ(url.value.host, c.host) << c.text;
    EXPECT_EQ(url.value.port, c.port) << c.text;
    EXPECT_EQ(url.value.target, c.target) << c.text;
    EXPECT_EQ(url.value.host_is_ip, c.ip) << c.text;
    EXPECT_EQ(url.value.HostHeader(), c.host_header) << c.text;
    EXPECT_EQ(url.value.Display(), c.display) << c.text;
  }
}

TEST(RemoteWriteUrl, RefusedWithoutRepeatingTheUrl) {
  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:9090/api/v1/write", "no scheme: give http:// or https://"},
      {"", "no scheme: give http:// or https://"},
      {"ftp://h/w", "the scheme must be http or https, not \"ftp\""},
      {"http:///api/v1/write", "no host"},
      {"http://:9090/w", "no host"},
      {"https://user:s3cret@mimir/api/v1/push",
       "credentials in the URL are not allowed: use basic_auth, whose password is read from a "
       "file"},
      {"http://h/w#frag", "a fragment (#...) is not allowed"},
      {"http://h:0/w", "the port 0 is out of range"},
      {"http://h:65536/w", "the port 65536 is out of range"},
      {"http://h:123456/w", "the port \"123456\" is not a number"},
      {"http://h:9x/w", "the port \"9x\" is not a number"},
      {"http://h:/w", "an empty port"},
      {"http://h w/", "blanks and control characters are not allowed"},
      {"http://h/\r\nX-Injected: 1", "blanks and control characters are not allowed"},
      {"http://[::1/w", "an IPv6 address without its ]"},
      {"http://[nope]/w", "\"nope\" is not an IPv6 address"},
      {"http://[::1]x/w", "text after the IPv6 address"},
      {"http://h%41/w", "\"h%41\" is not a host name"},
  };
  for (const Case& c : cases) {
    Result<Url> url = ParseUrl(c.text);
    EXPECT_EQ(url.err.message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orbisk::remote_write
