/*
 * Reads the counts of running and blocked processes from the stat file under the proc root. Procs
 * hands each line to a ProcsParser, whose Line returns false once it needs no more, and Finish
 * then turns the parser's state into a record or an error.
 */
#include <array>

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"
#include "probes/host/load.hpp"

namespace orbisk::probes::host {

namespace detail {

bool ProcsParser::Line(std::string_view line) {
  // "procs_running 2"; the first line of each name counts.
  std::array<std::string_view, 2> fields;
  if (common::FieldsInto(line, fields) != fields.size()) return true;
  std::uint64_t* figure = nullptr;
  if (fields[0] == "procs_running" && !running_) {
    figure = &out_.Running;
    // Set before the number is parsed; a bad number still cannot pass as found, because Finish
    // checks err_ first.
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
  // Checked before Finish, which would otherwise report a missing procs_running for a file that
  // could not be read.
  if (err) return {{}, std::move(err)};
  return parser.Finish();
}

}  // namespace orbisk::probes::host
