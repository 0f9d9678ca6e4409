#include "probes/cpu/detail.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::cpu {
namespace detail {

double tickRate() {
  static const double rate = [] {
    long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<double>(ticks) : 100.0;
  }();
  return rate;
}

namespace {
// Settle the rate during static initialisation, before any request is served.
[[maybe_unused]] const double kTickRateAtStart = tickRate();
}  // namespace

Result<TimesStat> parseStatLine(std::string_view line) {
  // Name, seven counters every kernel has, then steal, guest and guest_nice where present.
  std::array<std::string_view, 11> fields;
  const std::size_t count = common::FieldsInto(line, fields);
  if (count == 0) return {{}, Error::New("stat does not contain cpu info")};
  if (!fields[0].starts_with("cpu")) return {{}, Error::New("not contain cpu")};
  if (count < 8) return {{}, Error::New("stat does not contain cpu info")};

  std::array<double, 10> secs{};
  const std::size_t counters = std::min(count, fields.size()) - 1;
  for (std::size_t i = 0; i < counters; ++i) {
    auto value = common::ParseFloat64(fields[i + 1]);
    if (value.err) return {{}, std::move(value.err)};
    secs[i] = value.value / tickRate();
  }

  TimesStat t;
  t.CPU = fields[0] == "cpu" ? std::string("cpu-total") : std::string(fields[0]);
  t.User = secs[0];
  t.Nice = secs[1];
  t.System = secs[2];
  t.Idle = secs[3];
  t.Iowait = secs[4];
  t.Irq = secs[5];
  t.Softirq = secs[6];
  t.Steal = secs[7];
  t.Guest = secs[8];
  t.GuestNice = secs[9];
  return {std::move(t), {}};
}

Result<std::vector<TimesStat>> readTimes(const common::HostPaths& roots, bool perProcessor) {
  const std::string path = roots.Proc("stat");
  std::vector<TimesStat> ret;
  auto add = [&ret](std::string_view line) {
    auto t = parseStatLine(line);
    if (!t.err) ret.push_back(std::move(t.value));
  };

  if (perProcessor) {
    // The first line is the aggregate; the processor lines follow it and end at the first line
    // of another kind ("intr", or one that does not start right at "cpu"). An unreadable file
    // gives no processors.
    bool aggregate = true;
    common::ForEachLine(path, [&](std::string_view line) {
      if (aggregate) {
        aggregate = false;
        return true;
      }
      if (!line.starts_with("cpu")) return false;
      add(line);
      return true;
    });
  } else {
    // An unreadable file gives the single line "", which does not parse.
    auto lines = common::ReadLinesOffsetN(path, 0, 1);
    for (const std::string& line : lines.value) add(line);
  }
  return {std::move(ret), {}};
}

}  // namespace detail

Result<std::vector<TimesStat>> Times(bool perProcessor, const common::HostPaths& roots) {
  return detail::readTimes(roots, perProcessor);
}

}  // namespace orbisk::probes::cpu

namespace orbisk::probes::cpu::detail {

std::vector<TimesStat> parseProcessorTimes(std::string_view text) {
  // As readTimes: the aggregate line first, then the processor lines up to the first line of
  // another kind.
  std::vector<TimesStat> ret;
  bool aggregate = true, done = false;
  common::ForEachLineIn(text, [&](std::string_view line) {
    if (done) return;
    if (aggregate) {
      aggregate = false;
      return;
    }
    if (!line.starts_with("cpu")) {
      done = true;
      return;
    }
    auto t = parseStatLine(line);
    if (!t.err) ret.push_back(std::move(t.value));
  });
  return ret;
}

}  // namespace orbisk::probes::cpu::detail
