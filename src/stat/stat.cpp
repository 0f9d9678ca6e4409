#include "stat/stat.hpp"

#include "probes/host/host.hpp"
#include "probes/mem/mem.hpp"
#include "stat/window.hpp"

namespace orbisk::stat {
namespace {

// No operation sets it: every document reports false.
constexpr bool kWalled = false;

}  // namespace

Result<FirstSamples> TakeFirstSamples(const probes::common::HostPaths& roots) {
  FirstSamples first;
  auto cpu = probes::cpu::Times(true, roots);
  if (cpu.err) return {{}, cpu.err};
  first.cpu = std::move(cpu.value);
  auto net = probes::net::IOCounters(true, roots);
  if (net.err) return {{}, net.err};
  first.net = std::move(net.value);
  return {std::move(first), {}};
}

Result<StatusDocument> CompleteStat(const FirstSamples& first, const Sources& sources) {
  const probes::common::HostPaths& roots = sources.roots;
  StatusDocument doc;
  doc.walled = kWalled;
  auto cpu = probes::cpu::Times(true, roots);
  if (cpu.err) return {{}, cpu.err};
  auto net = probes::net::IOCounters(true, roots);
  if (net.err) return {{}, net.err};
  auto memory = probes::mem::VirtualMemory(roots);
  if (memory.err) return {{}, memory.err};
  auto swap = probes::mem::SwapMemory(roots);
  if (swap.err) return {{}, swap.err};
  doc.mem = MemSection{std::move(memory.value), std::move(swap.value)};
  doc.cpu = ComputeCpu(first.cpu, cpu.value);
  doc.net = ComputeNet(first.net, net.value);
  auto host = probes::host::Info(roots, sources.lsb_release);
  if (host.err) return {{}, host.err};
  doc.host = std::move(host.value);
  getDiskSections(doc, DiskProbesFrom(sources));
  return {std::move(doc), {}};
}

}  // namespace orbisk::stat
