// The listen setting: the agent serves only the addresses it names, and refuses at start, before
// its start-up lines, a value that is no address of this host. The ports of the other tests are
// the default's loopback ones; 127.0.0.2 is the second local address every Linux host has (all
// of 127.0.0.0/8 is the loopback's), so no namespace is needed for it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "e2e/support/port_reservation.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::e2e {
namespace {

using orbisk::testing::TempTree;

// A TCP connection to address:port of the given family: its descriptor, or -1 (refused).
int ConnectTo(int family, const char* address, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct ::sockaddr_storage storage {};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<struct ::sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<struct ::sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &in4->sin_addr);
    length = sizeof *in4;
  }
  if (::connect(fd, reinterpret_cast<struct ::sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status line of GET /mtr sent to address:port, or "" when the connection is refused.
std::string StatusLine(int family, const char* address, int port) {
  const int fd = ConnectTo(family, address, port);
  if (fd < 0) return "";
  const std::string request = "GET /mtr HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return "send failed";
  }
  struct ::timeval patience {
    static_cast<time_t>(Scaled(10s).count() / 1000), 0
  };
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

bool HostHasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ::sockaddr_in6 in6 {};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<struct ::sockaddr*>(&in6), sizeof in6) == 0;
  ::close(fd);
  return bound;
}

constexpr char kOk[] = "HTTP/1.1 200 OK";

TEST(Listen, OnlyTheListedIpv4Address) {
  TempTree tree;
  auto agent = Agent::StartOnFreePort({"-c", tree.Write("orbisk.yaml", "listen: [127.0.0.1]\n")});
  const int port = agent->port();
  EXPECT_EQ(StatusLine(AF_INET, "127.0.0.1", port), kOk);
  EXPECT_EQ(StatusLine(AF_INET, "127.0.0.2", port), "");
  if (HostHasIpv6Loopback()) {
    EXPECT_EQ(StatusLine(AF_INET6, "::1", port), "");
  }
  // The start-up lines are those of any start.
  EXPECT_TRUE(agent->WaitForStdout("Api port: " + std::to_string(port) + "\nApi key: \n"))
      << agent->Stdout();

  // Without the setting, every address, as always.
  auto everywhere = Agent::StartOnFreePort();
  EXPECT_EQ(StatusLine(AF_INET, "127.0.0.2", everywhere->port()), kOk);
}

TEST(Listen, OnlyTheListedIpv6Address) {
  if (!HostHasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this host";
  TempTree tree;
  const int port = ReservePort();
  auto agent = Agent::Start(
      {"-c", tree.Write("orbisk.yaml", "listen: [\"::1\"]\n"), "-port", std::to_string(port)}, 0);
  ASSERT_TRUE(WaitFor([&] { return ListensOn(agent->pid(), port); }, Scaled(10s)))
      << agent->Stderr();
  EXPECT_EQ(StatusLine(AF_INET6, "::1", port), kOk);
  EXPECT_EQ(StatusLine(AF_INET, "127.0.0.1", port), "");
}

// Every value that must stop the start, with its message, and nothing printed before it.
TEST(Listen, BadValuesStopTheStart) {
  TempTree tree;
  const std::string port = std::to_string(ReservePort());
  const struct {
    std::string file;  // the configuration file's text; empty: none
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"listen: [localhost]\n",
       {},
       "yaml: unmarshal errors:\n  line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not "
       "\"localhost\"\n"},
      {"listen: [\"127.0.0.1:8080\"]\n",
       {},
       "yaml: unmarshal errors:\n  line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not "
       "\"127.0.0.1:8080\"\n"},
      {"listen: []\n",
       {},
       "yaml: unmarshal errors:\n  line 1: listen needs at least one address; leave it out to "
       "listen on every address\n"},
      {"listen: 127.0.0.1\n",
       {},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `127.0.0.1` into []string\n"},
      // An address of the documentation range, which no host here has.
      {"listen: [127.0.0.1, 192.0.2.1]\n",
       {},
       "listen: 192.0.2.1: not an address of this host (cannot assign requested address)\n"},
      {"listen: [\"2001:db8::1\"]\n",
       {},
       HostHasIpv6Loopback()
           ? "listen: 2001:db8::1: not an address of this host (cannot assign requested address)\n"
           : "listen: 2001:db8::1: this host has no IPv6 (address family not supported by "
             "protocol)\n"},
      // The port: one a socket can have, whether the file or the option names it.
      {"port: 70000\n",
       {},
       "yaml: unmarshal errors:\n  line 1: port must be from 0 to 65535, not `70000`\n"},
      {"",
       {"-port", "70000"},
       "invalid value \"70000\" for flag -port: port must be from 0 to 65535\n"},
      {"", {"-port", "-1"}, "invalid value \"-1\" for flag -port: port must be from 0 to 65535\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.args.empty() ? "" : c.args.back()));
    std::vector<std::string> args = {"-port", port};
    if (!c.file.empty()) {
      args.push_back("-c");
      args.push_back(tree.Write("case" + std::to_string(n++) + ".yaml", c.file));
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = e2e::Run(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");  // no start-up lines
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace orbisk::e2e
