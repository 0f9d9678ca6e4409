/*
 * Reads the loadavg file whole and turns its first three fields into numbers; parsing is separate
 * from reading, so it works on any text.
 */
#include <array>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"
#include "probes/host/load.hpp"

namespace orbisk::probes::host {

namespace detail {

Result<LoadAvgStat> parseLoadAvg(std::string_view text) {
  // "0.52 0.58 0.59 1/467 12345": the averages, then running/total tasks and the last PID.
  std::array<std::string_view, 3> fields;
  if (common::FieldsInto(text, fields) < fields.size()) {
    return {{}, Error::New("wrong loadavg format")};
  }
  // Values are gathered here first, so a bad second or third field returns zeros with the error,
  // not a half-filled record.
  std::array<double, 3> loads{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto value = common::ParseFloat64(fields[i]);
    if (value.err) return {{}, std::move(value.err)};
    loads[i] = value.value;
  }
  return {{loads[0], loads[1], loads[2]}, {}};
}

}  // namespace detail

Result<LoadAvgStat> LoadAvg(const common::HostPaths& roots) {
  auto text = common::ReadFile(roots.Proc("loadavg"));
  if (text.err) return {{}, std::move(text.err)};
  return detail::parseLoadAvg(text.value);
}

}  // namespace orbisk::probes::host
