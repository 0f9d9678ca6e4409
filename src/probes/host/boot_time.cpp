/*
 * Works out when the system booted from one of two files, chosen by the virtualization answer.
 * BootTime gathers that answer and the clock and hands both to bootTimeAt, whose result then
 * depends only on its arguments and the files below the roots. Errors travel back in the Result,
 * and neither source stands in for the other when it fails.
 */
#include "probes/host/boot_time.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <string_view>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::host {
namespace {

using common::Fields;
using common::FieldsInto;
using common::ForEachLine;
using common::ParseFloat64;
using common::ParseInt64;
using common::ReadLines;

// The fraction of the uptime is cut off, not rounded: with now_unix = 1000 and an uptime of
// "250.75" the result is 1000 - 250 = 750.
Result<std::uint64_t> FromUptime(const common::HostPaths& roots, std::uint64_t now_unix) {
  auto lines = ReadLines(roots.Proc("uptime"));
  if (lines.err) return {0, lines.err};
  if (lines.value.size() != 1) return {0, Error::New("wrong uptime format")};
  auto fields = Fields(lines.value[0]);
  if (fields.empty()) return {0, Error::New("wrong uptime format")};
  auto uptime = ParseFloat64(fields[0]);
  if (uptime.err) return {0, uptime.err};
  // Negative numbers and those of 2^64 seconds or more have no unsigned value.
  if (!(uptime.value >= 0 && uptime.value < 18446744073709551616.0)) {
    return {0, Error::New("wrong uptime format")};
  }
  return {now_unix - static_cast<std::uint64_t>(uptime.value), {}};
}

Result<std::uint64_t> FromStat(const common::HostPaths& roots) {
  // Only the first btime line counts; the lines after it are not read.
  bool found = false;
  Result<std::uint64_t> out;
  // The callback's return value only says whether to read on, so a bad btime line leaves its error
  // in `out`, while open_err tells of the file itself and is looked at first.
  Error open_err = ForEachLine(roots.Proc("stat"), [&](std::string_view line) {
    if (!line.starts_with("btime")) return true;
    found = true;
    std::array<std::string_view, 3> fields;
    // Exactly a key and one number: "btime 1700000000" passes, while a bare "btime" or a line with
    // a third field is an error.
    if (FieldsInto(line, fields) != 2) {
      out = {0, Error::New("wrong btime format")};
      return false;
    }
    auto btime = ParseInt64(fields[1]);
    out = btime.err ? Result<std::uint64_t>{0, btime.err}
                    : Result<std::uint64_t>{static_cast<std::uint64_t>(btime.value), {}};
    return false;
  });
  if (open_err) return {0, open_err};
  if (!found) return {0, Error::New("could not find btime")};
  return out;
}

}  // namespace

namespace detail {

// Both parts are needed: a machine whose system is "docker" but whose role is not "guest" still
// uses the btime line.
bool bootTimeFromUptime(const VirtualizationInfo& virt) {
  return virt.role == "guest" && (virt.system == "lxc" || virt.system == "docker");
}

Result<std::uint64_t> bootTimeAt(const common::HostPaths& roots, const VirtualizationInfo& virt,
                                 std::uint64_t now_unix) {
  if (bootTimeFromUptime(virt)) return FromUptime(roots, now_unix);
  return FromStat(roots);
}

}  // namespace detail

Result<std::uint64_t> BootTime(const common::HostPaths& roots) {
  auto virt = Virtualization(roots);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return detail::bootTimeAt(roots, virt.value, static_cast<std::uint64_t>(now.count()));
}

}  // namespace orbisk::probes::host
