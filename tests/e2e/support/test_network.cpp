#include "e2e/support/test_network.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

extern char** environ;

namespace orbisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Build puts the process id right behind this prefix and RemoveStale reads it back from there, so
// both depend on the shape of the name: orbisk-t4711-0-agent belongs to process 4711.
constexpr std::string_view kPrefix = "orbisk-t";
constexpr auto kCommandBound = 10s;

// When the command could not be started at all, the output holds the reason instead.
struct CommandResult {
  bool ok = false;
  std::string output;  // standard output and standard error together
};

// Runs a command with a time bound; killed when it passes it.
CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  int pipe_fds[2];
  // With O_CLOEXEC the child keeps only the copies made on descriptors 1 and 2, and programs
  // started by other threads do not inherit the pipe and hold it open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  // posix_spawnp wants char* but leaves the strings unchanged. The pointers lead into argv, which
  // outlives the call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns its error number instead of setting errno. The parent's write end is
  // closed by now, as the read loop would otherwise never see the end of the output.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    result.output = argv[0] + ": " + std::strerror(rc);
    return result;
  }
  const auto deadline = Clock::now() + kCommandBound;
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal counts as a failure just as a non-zero exit status does.
  result.ok = !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (timed_out) result.output += "(no end within 10 s)";
  return result;
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Runs a command and says what failed, or nothing.
std::string Try(const std::vector<std::string>& argv) {
  CommandResult result = RunCommand(argv);
  if (result.ok) return {};
  while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  // The command line is part of the text, so a command that fails without printing a word still
  // gives a non-empty string and is not taken for success.
  return Joined(argv) + ": " + result.output;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // The flush brings out write errors that buffering would hide until the destructor. A file that
  // failed to open ends up as false here too.
  return static_cast<bool>(out.flush());
}

// Runs `lines` as one "ip -batch" inside namespace `name`, in order: one process instead of one
// a command. Says what failed (ip names the line), or nothing.
std::string TryBatch(const std::string& name, const std::vector<std::string>& lines) {
  std::error_code ec;
  const std::string path = (std::filesystem::temp_directory_path(ec) / (name + ".ip")).string();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (ec || !WriteFile(path, text)) return "cannot write " + path;
  std::string err = Try({"ip", "-n", name, "-batch", path});
  std::filesystem::remove(path, ec);
  if (!err.empty()) err += "\n" + text;
  return err;
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means that it does but
// may not be signalled. A process id that has been reused counts as alive, which merely puts off
// the removal.
bool ProcessAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the namespaces (and their /etc/netns folders) of test runs whose process is gone.
void RemoveStale() {
  // Both folders are searched because "ip netns delete" leaves the folder under /etc/netns behind.
  for (const char* folder : {"/run/netns", "/etc/netns"}) {
    std::error_code ec;
    // A folder that does not exist sets ec and gives an empty range, so it is passed over.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kPrefix, 0) != 0) continue;
      // atol stops at the first character that is no digit: "4711-0-agent" gives 4711, and a name
      // without a number gives 0.
      const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + kPrefix.size()));
      // kill takes 0 and negative numbers for process groups, so such names must not get as far as
      // ProcessAlive. Other networks of this same process are kept, since their owner is alive.
      if (owner <= 0 || ProcessAlive(owner)) continue;
      if (std::string_view(folder) == "/run/netns") {
        RunCommand({"ip", "netns", "delete", name});
      } else {
        std::filesystem::remove_all(entry.path(), ec);
      }
    }
  }
}

// Every setting the network relies on, set in each namespace rather than taken from the host:
// a new namespace inherits the host's IPv4 settings, and a host that forwards (one running
// containers, say) would make the target forward the void prefix back to router 2.
std::vector<std::string> NamespaceSettings(const std::string& name, bool router) {
  const std::string forward = router ? "1" : "0";
  return {"ip", "netns", "exec", name, "sysctl", "-q", "-w", "net.ipv4.ip_forward=" + forward,
          "net.ipv6.conf.all.forwarding=" + forward,
          // Without duplicate address detection the link-local addresses, which neighbour
          // discovery uses, are ready as soon as a link is up.
          "net.ipv6.conf.default.accept_dad=0", "net.ipv6.conf.all.accept_dad=0",
          // Answers leave the way the requests came; no source check may drop them.
          "net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.default.rp_filter=0",
          // Every probe of a round is answered: the kernel's ICMP rate limits would silence
          // hops that a test expects to answer.
          "net.ipv4.icmp_ratelimit=0", "net.ipv6.icmp.ratelimit=0",
          "net.ipv4.icmp_echo_ignore_all=0", "net.ipv6.icmp.echo_ignore_all=0",
          "net.ipv4.ping_group_range=1 0"};
}

}  // namespace

// On return, error is empty exactly when a network is returned; text from an earlier call is
// overwritten.
std::unique_ptr<TestNetwork> TestNetwork::Create(std::string& error, const Options& options) {
  RemoveStale();
  std::unique_ptr<TestNetwork> network(new TestNetwork());
  error = network->Build(options);
  if (!error.empty()) {
    error =
        "cannot build the test network (network namespaces need root and a kernel with "
        "network namespace and veth support): " +
        error;
    return nullptr;  // the destructor removes what was built
  }
  return network;
}

TestNetwork::~TestNetwork() { TearDown(); }

std::vector<std::string> TestNetwork::AgentLauncher() const {
  // "ip netns exec" replaces itself with the program that follows, so the process id stays that of
  // the agent, as Launch::prefix asks.
  return {"ip", "netns", "exec", agent_namespace()};
}

std::vector<std::string> TestNetwork::TargetLauncher() const {
  return {"ip", "netns", "exec", names_[3]};
}

std::string TestNetwork::Build(const Options& options) {
  static std::atomic<int> serial{0};
  const std::string base =
      std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-";
  for (const char* role : {"agent", "r1", "r2", "target"}) {
    const std::string name = base + role;
    if (std::string err = Try({"ip", "netns", "add", name}); !err.empty()) return err;
    names_.push_back(name);
    if (std::string err = Try(NamespaceSettings(name, std::string_view(role).starts_with("r")));
        !err.empty()) {
      return err;
    }
  }
  const std::string& agent = names_[0];
  const std::string& r1 = names_[1];
  const std::string& r2 = names_[2];
  const std::string& target = names_[3];

  // Files in /etc/netns/<name> are bound over /etc by "ip netns exec".
  etc_dir_ = "/etc/netns/" + agent;
  std::error_code ec;
  std::filesystem::create_directories(etc_dir_, ec);
  const std::string hosts = std::string("127.0.0.1 localhost\n") + kTarget + " " + kTargetName +
                            "\n" + kTargetV6 + " " + kTargetName + "\n";
  if (ec || !WriteFile(etc_dir_ + "/hosts", hosts) ||
      !WriteFile(etc_dir_ + "/resolv.conf",
                 "nameserver " + options.nameserver + "\noptions timeout:5 attempts:1\n")) {
    return "cannot write the files of " + etc_dir_;
  }

  // Each link is made straight between two namespaces: "up0" leads toward the target,
  // "down0" toward the agent. Every link is up before any address is added: "nodad" makes IPv6
  // addresses usable at once when the link is up already, while an address added to a link that
  // is down joins its neighbour-discovery group only a while after the link comes up, and the
  // first neighbour solicitations go unanswered for a second. One batch of commands per
  // namespace and step, in order from the agent to the target.
  const std::vector<std::pair<std::string, std::vector<std::string>>> links = {
      {agent,
       {"link add up0 type veth peer name down0 netns " + r1, "link set lo up", "link set up0 up"}},
      {r1,
       {"link add up0 type veth peer name down0 netns " + r2, "link set lo up", "link set down0 up",
        "link set up0 up"}},
      {r2,
       {"link add up0 type veth peer name down0 netns " + target, "link set lo up",
        "link set down0 up", "link set up0 up"}},
      {target, {"link set lo up", "link set down0 up"}},
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> addresses = {
      {agent,
       {"addr add 192.0.2.2/24 dev up0", "addr add 2001:db8:1::2/64 dev up0 nodad",
        "route add default via 192.0.2.1", "route add ::/0 via 2001:db8:1::1"}},
      {r1,
       {"addr add 192.0.2.1/24 dev down0", "addr add 2001:db8:1::1/64 dev down0 nodad",
        "addr add 198.51.100.1/24 dev up0", "addr add 2001:db8:2::1/64 dev up0 nodad",
        "route add default via 198.51.100.2", "route add ::/0 via 2001:db8:2::2"}},
      {r2,
       {"addr add 198.51.100.2/24 dev down0", "addr add 2001:db8:2::2/64 dev down0 nodad",
        "addr add 203.0.113.1/24 dev up0", "addr add 2001:db8:3::1/64 dev up0 nodad",
        "route add 192.0.2.0/24 via 198.51.100.1", "route add 2001:db8:1::/64 via 2001:db8:2::1",
        "route add 198.18.0.0/15 via 203.0.113.2", "route add 2001:db8:ff::/48 via 2001:db8:3::2"}},
      {target,
       {"addr add 203.0.113.2/24 dev down0", "addr add 2001:db8:3::2/64 dev down0 nodad",
        "route add default via 203.0.113.1", "route add ::/0 via 2001:db8:3::1"}},
  };
  for (const auto* step : {&links, &addresses}) {
    for (const auto& [name, lines] : *step) {
      if (std::string err = TryBatch(name, lines); !err.empty()) return err;
    }
  }
  return WaitUntilReady();
}

// The first packets on fresh links wait for neighbour discovery, by as much as a second for
// IPv6: a test would see slow or missing hops. Sends UDP datagrams from the agent to the target
// until the target's port-unreachable answers come back in both families, at most 5 s.
std::string TestNetwork::WaitUntilReady() {
  // A socket belongs to the namespace its thread is in when it is created, so the probes must be
  // made from inside the agent's. The guard brings the thread back on every return.
  InNamespace inside(agent_namespace());
  if (!inside.error().empty()) return inside.error();
  // One deadline covers both families: time spent on IPv4 is missing for IPv6.
  const auto deadline = Clock::now() + 5s;
  for (const char* target : {kTarget, kTargetV6}) {
    sockaddr_storage address{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton returns 1 only for text of the given family, so the address itself decides which
    // form is filled in.
    if (::inet_pton(AF_INET, target, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      // Nothing has been started in the new target namespace to listen on this port, and that is
      // what draws the port-unreachable answer.
      v4->sin_port = htons(9);
      size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, target, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(9);
      size = sizeof *v6;
    }
    const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting a UDP socket sends nothing, but it makes the kernel report the ICMP answer on
    // this socket as ECONNREFUSED.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      if (fd >= 0) ::close(fd);
      return std::string("cannot reach ") + target + ": " + std::strerror(errno);
    }
    bool answered = false;
    while (!answered && Clock::now() < deadline) {
      ::send(fd, "x", 1, 0);
      pollfd pfd{fd, POLLIN, 0};
      // A pending socket error wakes poll although only POLLIN was asked for. After 200 ms without
      // one the loop sends again, as early datagrams may be lost.
      if (::poll(&pfd, 1, 200) > 0) {
        char byte;
        // Only a refusal proves that a datagram reached the target and the answer found its way
        // back; other errors lead to another try.
        answered = ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED;
      }
    }
    ::close(fd);
    if (!answered) return std::string("the test network did not carry traffic to ") + target;
  }
  return {};
}

std::string TestNetwork::SilenceRouter(int router) {
  // 0 and 3 would be valid indexes too, but they are the agent and the target.
  if (router != 1 && router != 2) return "no router " + std::to_string(router);
  const std::string& name = names_[router];
  const std::vector<std::vector<std::string>> commands = {
      {"ip", "netns", "exec", name, "nft", "add", "table", "inet", "silence"},
      {"ip", "netns", "exec", name, "nft", "add", "chain", "inet", "silence", "out",
       "{ type filter hook output priority 0; policy accept; }"},
      {"ip", "netns", "exec", name, "nft", "add", "rule", "inet", "silence", "out", "icmp", "type",
       "time-exceeded", "drop"},
      {"ip", "netns", "exec", name, "nft", "add", "rule", "inet", "silence", "out", "icmpv6",
       "type", "time-exceeded", "drop"},
  };
  // The table must exist before the chain, and the chain before its rules. The output hook sees
  // only packets the router itself creates, so its time-exceeded answers vanish while forwarded
  // traffic still passes.
  for (const auto& command : commands) {
    if (std::string err = Try(command); !err.empty()) return err;
  }
  return {};
}

std::string TestNetwork::AllowPingSockets() {
  // The range names group ids: "0 0" lets processes of group 0 open ICMP datagram sockets without
  // raw socket rights. The setting holds for the agent's namespace alone.
  return Try({"ip", "netns", "exec", agent_namespace(), "sysctl", "-q", "-w",
              "net.ipv4.ping_group_range=0 0"});
}

void TestNetwork::TearDown() {
  // Deleting a namespace takes its ends of the veth pairs with it.
  for (const std::string& name : names_) RunCommand({"ip", "netns", "delete", name});
  // With the list emptied, a second call has no namespaces left to delete.
  names_.clear();
  // Still empty when Build stopped before it came to the files.
  if (!etc_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(etc_dir_, ec);
  }
}

InNamespace::InNamespace(const std::string& name) {
  // Each thread has a network namespace of its own, so the way back must come from thread-self;
  // /proc/self would give that of the main thread.
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (home_ < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    error_ = "cannot enter network namespace " + name + ": " + std::strerror(errno);
  }
  // The descriptor is needed only for the switch: a namespace stays alive while a thread is in it.
  if (target >= 0) ::close(target);
}

// Must run on the thread that made the object, because setns moves only its caller. Without a home
// descriptor the constructor did not switch, so there is nothing to undo.
InNamespace::~InNamespace() {
  if (home_ < 0) return;
  ::setns(home_, CLONE_NEWNET);
  ::close(home_);
}

}  // namespace orbisk::e2e
