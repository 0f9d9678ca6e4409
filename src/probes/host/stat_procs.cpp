/*
 * Reads counters from /proc/stat text in two independent ways. Procs feeds the file line by line
 * to a ProcsParser, which ends the scan once it has both task counts, and then asks Finish for the
 * result or the error. ParseStatCounters walks a text it is given once and tracks six names with
 * bit masks.
 */
#include <array>
#include <string>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/text.hpp"
#include "probes/host/load.hpp"
#include "probes/host/stat_counters.hpp"

namespace orbisk::probes::host {

namespace detail {

// True asks for the next line; false ends the scan, either because both counts are in or because a
// figure did not parse.
bool ProcsParser::Line(std::string_view line) {
  // "procs_running 2"; the first line of each name counts.
  std::array<std::string_view, 2> fields;
  if (common::FieldsInto(line, fields) != fields.size()) return true;
  std::uint64_t* figure = nullptr;
  if (fields[0] == "procs_running" && !running_) {
    figure = &out_.Running;
    running_ = true;
  } else if (fields[0] == "procs_blocked" && !blocked_) {
    figure = &out_.Blocked;
    blocked_ = true;
  } else {
    return true;
  }
  auto value = common::ParseUint64(fields[1]);
  if (value.err) {
    err_ = std::move(value.err);
    return false;
  }
  *figure = value.value;
  return !(running_ && blocked_);
}

Result<ProcsStat> ProcsParser::Finish() const {
  // Checked first: a bad figure stops the scan early, so the other name may merely not have been
  // reached.
  if (err_) return {{}, err_};
  if (!running_) return {{}, Error::New("could not find procs_running")};
  if (!blocked_) return {{}, Error::New("could not find procs_blocked")};
  return {out_, {}};
}

}  // namespace detail

Result<ProcsStat> Procs(const common::HostPaths& roots) {
  detail::ProcsParser parser;
  Error err = common::ForEachLine(roots.Proc("stat"),
                                  [&parser](std::string_view line) { return parser.Line(line); });
  if (err) return {{}, std::move(err)};
  return parser.Finish();
}

}  // namespace orbisk::probes::host

namespace orbisk::probes::host {

Result<StatCounters> ParseStatCounters(std::string_view text) {
  StatCounters out;
  struct Line {
    std::string_view name;
    std::uint64_t StatCounters::*figure;
  };
  // The index is the bit number in both masks, and the order decides which name a failure reports.
  static constexpr std::array<Line, 6> kLines{{
      {"ctxt", &StatCounters::ctxt},
      {"intr", &StatCounters::intr},
      {"processes", &StatCounters::processes},
      {"procs_running", &StatCounters::procs_running},
      {"procs_blocked", &StatCounters::procs_blocked},
      {"btime", &StatCounters::btime},
  }};
  unsigned seen = 0;  // a bit per line taken
  unsigned bad = 0;   // a bit per line whose figure is not a number
  common::ForEachLineIn(text, [&](std::string_view line) {
    // The per-processor lines, most of a large machine's file, are skipped at the first byte.
    if (line.empty() || (line[0] == 'c' && line.starts_with("cpu"))) return;
    const std::string_view name = common::NextField(line);
    for (std::size_t i = 0; i < kLines.size(); ++i) {
      // A repeated name finds its bit set and matches no other entry, so the first line stands.
      if (kLines[i].name != name || (seen >> i & 1) != 0) continue;
      seen |= 1u << i;
      // "intr 500 3 7" stores 500; the figures after it are left unread.
      if (!common::ToUint64(common::NextField(line), out.*(kLines[i].figure))) bad |= 1u << i;
      return;
    }
  });
  // Judged in table order, not text order: a bad ctxt is reported ahead of a missing btime.
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    if ((seen >> i & 1) == 0) {
      return {{}, Error::New("stat: no " + std::string(kLines[i].name) + " line")};
    }
    if ((bad >> i & 1) != 0) {
      return {{},
              Error::New("stat: the " + std::string(kLines[i].name) + " figure is not a number")};
    }
  }
  return {out, {}};
}

}  // namespace orbisk::probes::host
