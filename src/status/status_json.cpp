#include "status/status_json.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace orbisk::status {
namespace {

void AppendUint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Appends `"name":`, after a comma unless it is the first member.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  std::string& Key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    http::json::AppendString(out_, name);
    out_ += ':';
    return out_;
  }
  void End() { out_ += '}'; }

  // A record's field, written as its value type is.
  void operator()(std::string_view name, const std::string& value) {
    http::json::AppendString(Key(name), value);
  }
  void operator()(std::string_view name, std::uint64_t value) { AppendUint(Key(name), value); }
  void operator()(std::string_view name, double value) {
    http::json::AppendDouble(Key(name), value);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class Record>
void AppendRecord(std::string& out, const Record& record) {
  Members members(out);
  ForEachField(record, members);
  members.End();
}

void AppendRates(std::string& out, const stat::Rates& r) {
  Members m(out);
  http::json::AppendDouble(m.Key("in"), r.in);
  http::json::AppendDouble(m.Key("out"), r.out);
  m.End();
}

void AppendTotals(std::string& out, const stat::Totals& t) {
  Members m(out);
  AppendUint(m.Key("in"), t.in);
  AppendUint(m.Key("out"), t.out);
  m.End();
}

void AppendDocument(std::string& out, const stat::StatusDocument& doc) {
  Members top(out);
  {
    Members cpu(top.Key("cpu"));
    http::json::AppendDouble(cpu.Key("multi"), doc.cpu.multi);
    std::string& single = cpu.Key("single");
    single += '[';
    for (std::size_t i = 0; i < doc.cpu.single.size(); ++i) {
      if (i > 0) single += ',';
      http::json::AppendDouble(single, doc.cpu.single[i]);
    }
    single += ']';
    cpu.End();
  }
  {
    Members disk(top.Key("disk"));
    AppendUint(disk.Key("free"), doc.disk.free);
    AppendUint(disk.Key("total"), doc.disk.total);
    AppendUint(disk.Key("used"), doc.disk.used);
    disk.End();
  }
  if (doc.disks) {
    std::string& disks = top.Key("disks");
    disks += '[';
    for (std::size_t i = 0; i < doc.disks->size(); ++i) {
      const stat::PartitionUsage& p = (*doc.disks)[i];
      if (i > 0) disks += ',';
      Members m(disks);
      http::json::AppendString(m.Key("device"), p.device);
      AppendUint(m.Key("free"), p.free);
      http::json::AppendString(m.Key("fstype"), p.fstype);
      http::json::AppendString(m.Key("mount"), p.mount);
      http::json::AppendDouble(m.Key("percent"), p.percent);
      AppendUint(m.Key("total"), p.total);
      AppendUint(m.Key("used"), p.used);
      m.End();
    }
    disks += ']';
  }
  AppendRecord(top.Key("host"), doc.host);
  {
    Members mem(top.Key("mem"));
    AppendRecord(mem.Key("swap"), doc.mem.swap);
    AppendRecord(mem.Key("virtual"), doc.mem.virtual_memory);
    mem.End();
  }
  {
    Members net(top.Key("net"));
    AppendRates(net.Key("delta"), doc.net.delta);
    Members devices(net.Key("devices"));
    for (const auto& [name, figures] : doc.net.devices) {
      Members device(devices.Key(name));
      AppendRates(device.Key("delta"), figures.delta);
      AppendTotals(device.Key("total"), figures.total);
      device.End();
    }
    devices.End();
    AppendTotals(net.Key("total"), doc.net.total);
    net.End();
  }
  top.Key("walled") += doc.walled ? "true" : "false";
  top.End();
}

}  // namespace

void AppendStatusAnswer(std::string& out, const stat::StatusDocument& doc) {
  Members envelope(out);
  AppendDocument(envelope.Key("data"), doc);
  envelope.Key("success") += "true";
  envelope.End();
}

}  // namespace orbisk::status
