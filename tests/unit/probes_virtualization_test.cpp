/*
 * Runs the virtualization detection on small made-up proc and etc trees and compares the system
 * and role it gives. The table tests lay down a row's markers in a tree of its own and call the
 * uncached detection, first mostly with single markers, then with combinations. The last tests go
 * through Virtualization(), which keeps one answer for the whole process, so they compare calls
 * with each other and not with a fixed pair.
 */
#include "probes/host/virtualization.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/host_roots.hpp"
#include "support/rooted_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/socket_file.hpp"

namespace orbisk::probes::host {
namespace {

using orbisk::testing::MakeSocketFile;
using orbisk::testing::RootedTree;

// Marker contents: the key is a path under the tree ("proc/modules", "etc/os-release"); a value
// of kDir makes a folder, kSocket a path that exists but cannot be opened.
constexpr char kDir[] = "<dir>";
constexpr char kSocket[] = "<socket>";

// One row: the markers to lay down and the pair they must give. An empty system or role means that
// half stays unset, and one half can be empty without the other.
struct VirtCase {
  const char* name;
  std::map<std::string, std::string> files;
  const char* system;
  const char* role;
  bool lxc_version = false;  // whether the lxc-version program exists
};

// proc and etc are made even for a row without markers, so that such a row tests missing files and
// not missing folders.
void Build(const RootedTree& tree, const std::map<std::string, std::string>& files) {
  tree.Mkdir("proc");
  tree.Mkdir("etc");
  for (const auto& [path, content] : files) {
    if (content == kDir) {
      tree.Mkdir(path);
    } else if (content == kSocket) {
      // Opening a socket file fails even for root, unlike a file without read permission, so these
      // rows hold whichever user runs the tests.
      MakeSocketFile(tree.path(path));
    } else {
      tree.Write(path, content);
    }
  }
}

// The program path lies below the tree whether or not the file is made, so an lxc-version
// installed on the test machine cannot change the result.
VirtualizationInfo Detect(const RootedTree& tree, bool lxc_version) {
  std::string program = tree.path("usr/bin/lxc-version");
  if (lxc_version) tree.Write("usr/bin/lxc-version", "");
  return detail::detectVirtualization(tree.paths(), program);
}

// Each case's tree, detected afresh: the system and the role it must give.
void ExpectDetections(const std::vector<VirtCase>& cases) {
  for (const VirtCase& c : cases) {
    SCOPED_TRACE(c.name);
    RootedTree tree;
    Build(tree, c.files);
    VirtualizationInfo got = Detect(tree, c.lxc_version);
    EXPECT_EQ(got.system, c.system);
    EXPECT_EQ(got.role, c.role);
  }
}

const char kKvmModules[] =
    "kvm_intel 376832 0 - Live 0x0000000000000000\n"
    "kvm 1040384 1 kvm_intel, Live 0x0000000000000000\n";

// Some markers settle just one half: virtio sets the role alone, VxID or s_context the system
// alone. Unreadable xen capabilities still give guest, while unreadable modules give nothing. The
// lxc host answer needs both the program and a readable cgroup.
TEST(Virtualization, EachTest) {
  // The init environment row passes a length because a plain conversion would stop at the NUL
  // after PATH=/bin: 10 bytes, then 14, then the literal's own closing NUL make 25.
  const std::vector<VirtCase> cases = {
      {"no marker", {}, "", ""},
      {"xen guest", {{"proc/xen", kDir}}, "xen", "guest"},
      {"xen control domain", {{"proc/xen/capabilities", "control_d\n"}}, "xen", "host"},
      {"xen capabilities without control_d", {{"proc/xen/capabilities", "\n"}}, "xen", "guest"},
      {"xen capabilities unreadable", {{"proc/xen/capabilities", kSocket}}, "xen", "guest"},
      {"kvm host", {{"proc/modules", kKvmModules}}, "kvm", "host"},
      {"vbox host", {{"proc/modules", "vboxdrv 593920 2 vboxnetadp, Live 0x0\n"}}, "vbox", "host"},
      {"vbox guest", {{"proc/modules", "vboxguest 348160 2 vboxsf, Live 0x0\n"}}, "vbox", "guest"},
      {"vmware guest",
       {{"proc/modules", "vmw_balloon 20480 0 - Live 0x0\nvmware_vmmemctl\n"}},
       "vmware",
       "guest"},
      {"kvm wins over vboxdrv in one list",
       {{"proc/modules", "vboxdrv 1 0 - Live 0x0\nkvm 1 0 - Live 0x0\n"}},
       "kvm",
       "host"},
      {"modules unreadable", {{"proc/modules", kSocket}}, "", ""},
      {"qemu cpu",
       {{"proc/cpuinfo", "processor\t: 0\nmodel name\t: QEMU Virtual CPU version 2.5+\n"}},
       "kvm",
       "guest"},
      {"common kvm cpu",
       {{"proc/cpuinfo", "model name\t: Common KVM processor\n"}},
       "kvm",
       "guest"},
      {"common 32-bit kvm cpu",
       {{"proc/cpuinfo", "model name\t: Common 32-bit KVM processor\n"}},
       "kvm",
       "guest"},
      {"plain cpu", {{"proc/cpuinfo", "model name\t: AMD EPYC 7B13\n"}}, "", ""},
      {"virtio device only",
       {{"proc/bus/pci/devices", "0018\t1af41000\t0\tvirtio-pci\n"}},
       "",
       "guest"},
      {"openvz host", {{"proc/bc/0", kDir}, {"proc/vz", kDir}}, "openvz", "host"},
      {"openvz guest", {{"proc/vz", kDir}}, "openvz", "guest"},
      {"vserver by VxID", {{"proc/self/status", "Name:\tx\nVxID:\t40\n"}}, "linux-vserver", ""},
      {"vserver by s_context", {{"proc/self/status", "s_context: 0\n"}}, "linux-vserver", ""},
      {"lxc by init environment",
       {{"proc/1/environ", std::string("PATH=/bin\0container=lxc\0", 25)}},
       "lxc",
       "guest"},
      {"init environment a folder", {{"proc/1/environ", kDir}}, "", ""},
      {"lxc cgroup", {{"proc/self/cgroup", "0::/lxc.payload.web\n"}}, "lxc", "guest"},
      {"docker cgroup",
       {{"proc/self/cgroup", "0::/system.slice/docker-3f2a.scope\n"}},
       "docker",
       "guest"},
      {"lxc before docker in one list",
       {{"proc/self/cgroup", "1:name=docker:/\n0::/lxc/c1\n"}},
       "lxc",
       "guest"},
      {"rkt cgroup",
       {{"proc/self/cgroup", "0::/machine.slice/machine-rkt-1.scope\n"}},
       "rkt",
       "guest"},
      {"lxc host", {{"proc/self/cgroup", "0::/\n"}}, "lxc", "host", true},
      {"lxc-version ignored without cgroup", {}, "", "", true},
      {"lxc-version ignored when cgroup unreadable", {{"proc/self/cgroup", kSocket}}, "", "", true},
      {"plain cgroup, no lxc-version", {{"proc/self/cgroup", "0::/\n"}}, "", ""},
      {"coreos", {{"etc/os-release", "ID=\"coreos\"\n"}}, "rkt", "host"},
      {"other os-release", {{"etc/os-release", "ID=debian\n"}}, "", ""},
  };
  ExpectDetections(cases);
}

// A later match overwrites only the halves it sets. With kvm modules and a docker cgroup, kvm and
// host become docker and guest; with proc/bc/0 and VxID, the host role stays and the system alone
// changes.
TEST(Virtualization, LaterTestsWin) {
  const std::vector<VirtCase> cases = {
      {"docker guest on a kvm host",
       {{"proc/modules", kKvmModules}, {"proc/self/cgroup", "0::/docker/3f2a\n"}},
       "docker",
       "guest"},
      {"qemu cpu over xen",
       {{"proc/xen", kDir}, {"proc/cpuinfo", "QEMU Virtual CPU\n"}},
       "kvm",
       "guest"},
      {"virtio keeps the system, changes the role",
       {{"proc/modules", kKvmModules}, {"proc/bus/pci/devices", "virtio-pci\n"}},
       "kvm",
       "guest"},
      {"vserver keeps the role",
       {{"proc/bc/0", kDir}, {"proc/self/status", "VxID: 1\n"}},
       "linux-vserver",
       "host"},
      {"coreos overrides everything",
       {{"proc/xen", kDir},
        {"proc/modules", kKvmModules},
        {"proc/self/cgroup", "0::/docker/1\n"},
        {"etc/os-release", "ID=coreos\n"}},
       "rkt",
       "host"},
      {"init environment then lxc host",
       {{"proc/1/environ", "container=lxc"}, {"proc/self/cgroup", "0::/\n"}},
       "lxc",
       "host",
       true},
  };
  ExpectDetections(cases);
}

// The program path does not exist, so the fixture tree alone decides.
TEST(Virtualization, FixtureDockerGuest) {
  VirtualizationInfo got = detail::detectVirtualization(
      orbisk::testing::RootsBelow(orbisk::testing::FixturePath("docker-guest")),
      "/nonexistent/lxc-version");
  EXPECT_EQ(got.system, "docker");
  EXPECT_EQ(got.role, "guest");
}

TEST(Virtualization, FirstAnswerIsKeptForTheProcess) {
  // Another test may have filled the cache already; either way both calls must give the same
  // pair although the markers between them give different detections.
  VirtualizationInfo first, second, detected_first, detected_second;
  {
    RootedTree tree;
    Build(tree, {{"proc/modules", kKvmModules}});
    // This call looks at the tree afresh, while the next goes through the cache. If the cache is
    // empty here, first and second are both kvm and host, although the second tree on its own
    // gives docker and guest.
    detected_first = detail::detectVirtualization(tree.paths());
    first = Virtualization(tree.paths()).value;
  }
  {
    RootedTree tree;
    Build(tree, {{"proc/self/cgroup", "0::/docker/1\n"}});
    detected_second = detail::detectVirtualization(tree.paths());
    second = Virtualization(tree.paths()).value;
  }
  // If both trees gave the same pair, the equality below would hold even without a cache.
  ASSERT_NE(detected_first, detected_second);
  EXPECT_EQ(first, second);
  EXPECT_FALSE(Virtualization().err);
}

TEST(Virtualization, ConcurrentCallsAgree) {
  // This call fills the cache before the threads start, so they only read a filled one.
  VirtualizationInfo expected = Virtualization().value;
  std::vector<VirtualizationInfo> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each thread writes its own element of a vector sized beforehand, so the results need no
    // lock. The index is copied because the loop goes on changing it.
    threads.emplace_back([&got, i] { got[i] = Virtualization().value; });
  }
  for (std::thread& t : threads) t.join();
  for (const VirtualizationInfo& v : got) EXPECT_EQ(v, expected);
}

TEST(Virtualization, ConcurrentFirstCallsAgree) {
  // A fresh process, so that the threads race to fill an empty cache; under ThreadSanitizer a
  // data race in the run-once guard or the lock fails the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the test binary again for the child, so nothing cached by earlier
  // tests is present there. The child reports through its exit code, 0 for agreement, and the
  // empty pattern accepts whatever it prints.
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        std::vector<VirtualizationInfo> got(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < got.size(); ++i) {
          // The threads wait for go, since otherwise the first could fill the cache before the
          // last is even created.
          threads.emplace_back([&got, &go, i] {
            while (!go.load()) std::this_thread::yield();
            got[i] = Virtualization().value;
          });
        }
        go.store(true);
        for (std::thread& t : threads) t.join();
        bool agree = Virtualization().value == got[0];
        for (const VirtualizationInfo& v : got) agree = agree && v == got[0];
        std::exit(agree ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orbisk::probes::host
