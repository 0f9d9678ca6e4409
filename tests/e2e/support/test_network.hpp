#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orbisk::e2e {

/// A routed network of four network namespaces, built for one test and linked to nothing else:
///
///   agent 192.0.2.2 ── 192.0.2.1 router1 198.51.100.1 ── 198.51.100.2 router2 203.0.113.1 ──
///     203.0.113.2 target
///
/// with the same shape in IPv6 (2001:db8:1::/64, 2001:db8:2::/64, 2001:db8:3::/64), forwarding
/// on in the two routers and off in the target. router2 routes the void prefixes 198.18.0.0/15
/// and 2001:db8:ff::/48 to the target, which drops what it does not own without a word: an
/// address there is a destination that never answers. Inside the agent namespace the name
/// target.test resolves to the target's two addresses (its own hosts file), and the name server
/// is the one given, which sees only this network.
///
/// Namespace names carry the process ID, so parallel runs never meet, and namespaces left by a
/// run that died are removed when the next network is built. Every command runs with a time
/// bound; everything is torn down when the object goes away.
class TestNetwork {
 public:
  static constexpr const char* kRouter1 = "192.0.2.1";
  static constexpr const char* kRouter2 = "198.51.100.2";
  static constexpr const char* kTarget = "203.0.113.2";
  static constexpr const char* kVoid = "198.18.0.1";
  static constexpr const char* kRouter1V6 = "2001:db8:1::1";
  static constexpr const char* kRouter2V6 = "2001:db8:2::2";
  static constexpr const char* kTargetV6 = "2001:db8:3::2";
  static constexpr const char* kVoidV6 = "2001:db8:ff::1";
  static constexpr const char* kTargetName = "target.test";

  struct Options {
    /// The agent's name server: by default its own loopback, where nothing listens, so that a
    /// name missing from the hosts file fails at once.
    std::string nameserver = "127.0.0.1";
  };

  /// Builds the network. On failure returns null with `error` saying what failed and why,
  /// after removing whatever was built.
  static std::unique_ptr<TestNetwork> Create(std::string& error, const Options& options);
  static std::unique_ptr<TestNetwork> Create(std::string& error) { return Create(error, {}); }
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  const std::string& agent_namespace() const { return names_[0]; }
  /// The command prefix that starts a program inside the agent namespace, with its hosts file.
  std::vector<std::string> AgentLauncher() const;

  /// Makes router 1 or 2 drop the ICMP time-exceeded messages it sends (an nftables rule); its
  /// hop then never answers. Empty on success, otherwise the reason.
  std::string SilenceRouter(int router);

  /// Lets root's group open datagram ICMP sockets in the agent namespace
  /// (net.ipv4.ping_group_range, which allows no group by default).
  std::string AllowPingSockets();

 private:
  TestNetwork() = default;
  std::string Build(const Options& options);
  std::string WaitUntilReady();
  void TearDown();

  std::vector<std::string> names_;  // agent, router1, router2, target
  std::string etc_dir_;             // /etc/netns/<agent>: files bound over /etc inside it
};

/// Runs the calling thread inside a network namespace for as long as the object lives, so that
/// the sockets it opens (the test's HTTP client) and the processes it starts live there too.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  /// Empty when the thread entered the namespace, otherwise the reason.
  const std::string& error() const { return error_; }

 private:
  int home_ = -1;
  std::string error_;
};

}  // namespace orbisk::e2e
