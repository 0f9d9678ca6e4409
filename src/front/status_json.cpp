/*
 * Builds the JSON value tree for a status document. StatusToJson assembles the top-level object
 * and hands the sections to small converters, which copy the figures across without checking them;
 * the memory, swap and host records go through json::FromRecord instead. Nothing is kept between
 * calls.
 */
#include "front/status_json.hpp"

namespace orbisk::front {
namespace {

json::Value RatesToJson(const stat::Rates& r) { return json::Object{{"in", r.in}, {"out", r.out}}; }

json::Value TotalsToJson(const stat::Totals& t) {
  return json::Object{{"in", t.in}, {"out", t.out}};
}

json::Value CpuToJson(const stat::CpuSection& cpu) {
  json::Array single;
  single.reserve(cpu.single.size());
  for (double busy : cpu.single) single.emplace_back(busy);
  return json::Object{{"multi", cpu.multi}, {"single", std::move(single)}};
}

// The section's own delta and total are copied as they stand, not summed here from the devices.
json::Value NetToJson(const stat::NetSection& net) {
  json::Object devices;
  for (const auto& [name, figures] : net.devices) {
    devices.emplace(name, json::Object{{"delta", RatesToJson(figures.delta)},
                                       {"total", TotalsToJson(figures.total)}});
  }
  return json::Object{{"devices", std::move(devices)},
                      {"delta", RatesToJson(net.delta)},
                      {"total", TotalsToJson(net.total)}};
}

json::Value DiskToJson(const stat::DiskUsage& disk) {
  return json::Object{{"total", disk.total}, {"used", disk.used}, {"free", disk.free}};
}

json::Value PartitionToJson(const stat::PartitionUsage& p) {
  return json::Object{{"device", p.device},  {"mount", p.mount}, {"fstype", p.fstype},
                      {"total", p.total},    {"used", p.used},   {"free", p.free},
                      {"percent", p.percent}};
}

}  // namespace

// Member names and nesting must agree with AppendStatusAnswer, which promises the same text:
// change both together.
json::Value StatusToJson(const stat::StatusDocument& doc) {
  json::Object out{
      {"walled", doc.walled},
      {"cpu", CpuToJson(doc.cpu)},
      {"net", NetToJson(doc.net)},
      {"mem", json::Object{{"virtual", json::FromRecord(doc.mem.virtual_memory)},
                           {"swap", json::FromRecord(doc.mem.swap)}}},
      {"host", json::FromRecord(doc.host)},
      {"disk", DiskToJson(doc.disk)},
  };
  // An unset list leaves the member out, while a set but empty one gives "disks": [].
  if (doc.disks) {
    json::Array disks;
    disks.reserve(doc.disks->size());
    for (const auto& p : *doc.disks) disks.push_back(PartitionToJson(p));
    out.emplace("disks", std::move(disks));
  }
  return out;
}

}  // namespace orbisk::front
