#include "stat/stat.hpp"

#include "probes/host/host.hpp"
#include "probes/mem/mem.hpp"
#include "stat/window.hpp"

namespace orbisk::stat {
namespace {

// No operation sets it: every document reports false.
constexpr bool kWalled = false;

}  // namespace

Result<FirstSamples> TakeFirstSamples() {
  FirstSamples first;
  auto cpu = probes::cpu::Times(true);
  if (cpu.err) return {{}, cpu.err};
  first.cpu = std::move(cpu.value);
  auto net = probes::net::IOCounters(true);
  if (net.err) return {{}, net.err};
  first.net = std::move(net.value);
  return {std::move(first), {}};
}

Result<StatusDocument> CompleteStat(const FirstSamples& first) {
  StatusDocument doc;
  doc.walled = kWalled;
  auto cpu = probes::cpu::Times(true);
  if (cpu.err) return {{}, cpu.err};
  auto net = probes::net::IOCounters(true);
  if (net.err) return {{}, net.err};
  auto memory = probes::mem::VirtualMemory();
  if (memory.err) return {{}, memory.err};
  auto swap = probes::mem::SwapMemory();
  if (swap.err) return {{}, swap.err};
  doc.mem = MemSection{std::move(memory.value), std::move(swap.value)};
  doc.cpu = ComputeCpu(first.cpu, cpu.value);
  doc.net = ComputeNet(first.net, net.value);
  auto host = probes::host::Info();
  if (host.err) return {{}, host.err};
  doc.host = std::move(host.value);
  getDiskSections(doc);
  return {std::move(doc), {}};
}

}  // namespace orbisk::stat
