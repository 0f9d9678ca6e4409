#include "stat/window.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orbisk::stat {
namespace {

using probes::cpu::TimesStat;
using probes::net::IOCountersStat;

TimesStat Cpu(double user, double system, double idle, double iowait = 0, double guest = 0,
              double guest_nice = 0) {
  TimesStat t;
  t.User = user;
  t.System = system;
  t.Idle = idle;
  t.Iowait = iowait;
  t.Guest = guest;
  t.GuestNice = guest_nice;
  return t;
}

IOCountersStat Iface(std::string name, std::uint64_t recv, std::uint64_t sent) {
  IOCountersStat s;
  s.Name = std::move(name);
  s.BytesRecv = recv;
  s.BytesSent = sent;
  return s;
}

TEST(StatWindow, CpuWorkedExample) {
  // Guest time rises on processor 0 but does not count; iowait on processor 1 counts as busy.
  std::vector<TimesStat> first{Cpu(200, 100, 2000, 0, 10), Cpu(150, 50, 3000, 4)};
  std::vector<TimesStat> second{Cpu(200.125, 100, 2000.375, 0, 10.125),
                                Cpu(150, 50, 3000.25, 4.25)};
  CpuSection cpu = ComputeCpu(first, second);
  ASSERT_EQ(cpu.single.size(), 2u);
  EXPECT_DOUBLE_EQ(cpu.single[0], 0.25);
  EXPECT_DOUBLE_EQ(cpu.single[1], 0.5);
  EXPECT_DOUBLE_EQ(cpu.multi, 0.375);
}

TEST(StatWindow, CpuEdgeCases) {
  // Only guest time rose: the counted total did not advance, so the fraction is not finite.
  CpuSection guest_only = ComputeCpu({Cpu(1, 1, 1, 0, 5, 5)}, {Cpu(1, 1, 1, 0, 9, 9)});
  ASSERT_EQ(guest_only.single.size(), 1u);
  EXPECT_TRUE(std::isnan(guest_only.single[0]));
  EXPECT_TRUE(std::isnan(guest_only.multi));

  CpuSection empty = ComputeCpu({}, {});
  EXPECT_TRUE(empty.single.empty());
  EXPECT_TRUE(std::isnan(empty.multi));

  // Extra processors in the second sample are ignored.
  CpuSection longer = ComputeCpu({Cpu(0, 0, 10)}, {Cpu(1, 0, 11), Cpu(5, 5, 5)});
  ASSERT_EQ(longer.single.size(), 1u);
  EXPECT_DOUBLE_EQ(longer.single[0], 0.5);

  // A processor that vanished between the samples is left out, never read past the end.
  CpuSection shorter = ComputeCpu({Cpu(0, 0, 10), Cpu(0, 0, 10)}, {Cpu(1, 0, 11)});
  ASSERT_EQ(shorter.single.size(), 1u);
  EXPECT_DOUBLE_EQ(shorter.multi, 0.5);
}

TEST(StatWindow, NetWorkedExample) {
  std::vector<IOCountersStat> first{Iface("lo", 5000, 5000), Iface("eth0", 1000000, 200000)};
  std::vector<IOCountersStat> second{Iface("lo", 6000, 6000), Iface("eth0", 1050000, 210000)};
  NetSection net = ComputeNet(first, second);
  ASSERT_EQ(net.devices.size(), 2u);
  EXPECT_EQ(net.devices["lo"].delta.in, 2000);
  EXPECT_EQ(net.devices["lo"].delta.out, 2000);
  EXPECT_EQ(net.devices["lo"].total.in, 6000u);
  EXPECT_EQ(net.devices["eth0"].delta.in, 100000);
  EXPECT_EQ(net.devices["eth0"].delta.out, 20000);
  EXPECT_EQ(net.devices["eth0"].total.in, 1050000u);
  EXPECT_EQ(net.devices["eth0"].total.out, 210000u);
  EXPECT_EQ(net.delta.in, 100000);
  EXPECT_EQ(net.delta.out, 20000);
  EXPECT_EQ(net.total.in, 1050000u);
  EXPECT_EQ(net.total.out, 210000u);
}

TEST(StatWindow, NetEdgeCases) {
  // Only the exact name "lo" stays out of the aggregates.
  NetSection named = ComputeNet({Iface("lo0", 0, 0), Iface("Lo", 0, 0), Iface("lo", 0, 0)},
                                {Iface("lo0", 10, 1), Iface("Lo", 20, 2), Iface("lo", 40, 4)});
  EXPECT_EQ(named.devices.size(), 3u);
  EXPECT_EQ(named.delta.in, 60);
  EXPECT_EQ(named.total.in, 30u);
  EXPECT_EQ(named.total.out, 3u);

  // A counter that went down wraps modulo 2^64, in the entry and in the sums.
  NetSection wrapped = ComputeNet({Iface("eth0", 5000, 0)}, {Iface("eth0", 4000, 0)});
  EXPECT_EQ(wrapped.devices["eth0"].delta.in, 2 * static_cast<double>(UINT64_MAX - 999));
  EXPECT_EQ(wrapped.delta.in, 36893488147419103232.0);

  NetSection none = ComputeNet({}, {});
  EXPECT_TRUE(none.devices.empty());
  EXPECT_EQ(none.delta.in, 0);
  EXPECT_EQ(none.total.out, 0u);

  // Extra first-sample entries are ignored; the names come from the second sample.
  NetSection first_longer =
      ComputeNet({Iface("a", 1, 1), Iface("b", 1, 1)}, {Iface("renamed", 2, 2)});
  ASSERT_EQ(first_longer.devices.size(), 1u);
  EXPECT_EQ(first_longer.devices.count("renamed"), 1u);

  // An interface that appeared between the samples has no partner and is left out.
  NetSection second_longer = ComputeNet({Iface("a", 1, 1)}, {Iface("a", 2, 2), Iface("b", 9, 9)});
  EXPECT_EQ(second_longer.devices.size(), 1u);
  EXPECT_EQ(second_longer.total.in, 2u);

  // A later duplicate name replaces the entry; both count in the sums.
  NetSection dup =
      ComputeNet({Iface("x", 0, 0), Iface("x", 0, 0)}, {Iface("x", 1, 0), Iface("x", 3, 0)});
  ASSERT_EQ(dup.devices.size(), 1u);
  EXPECT_EQ(dup.devices["x"].total.in, 3u);
  EXPECT_EQ(dup.total.in, 4u);
}

}  // namespace
}  // namespace orbisk::stat
