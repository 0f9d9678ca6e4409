/*
 * Lists the clocksource devices found under sys, with the sources each one offers and the one in
 * use. ReadClocksources gathers and sorts the folder names, then reads two files per device and
 * passes both texts through ParseClocksourceList. A file that cannot be read fails the whole call
 * instead of leaving its device out.
 */
#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "probes/common/files.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/open_dir.hpp"
#include "probes/host/timex.hpp"

namespace orbisk::probes::host {

std::vector<std::string> ParseClocksourceList(std::string_view text) {
  std::vector<std::string> out;
  std::string_view rest = text;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
  // NextField takes each field off the front of `rest`, and an empty one ends the loop; a text of
  // blanks and line feeds alone gives an empty list.
  for (std::string_view f = common::NextField(rest); !f.empty(); f = common::NextField(rest)) {
    out.emplace_back(f);
  }
  return out;
}

Result<std::vector<ClocksourceStat>> ReadClocksources(const common::HostPaths& roots) {
  const std::string folder = roots.Sys("devices/system/clocksource");
  OpenDir dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return {{}, Error::FromErrno("open", folder, errno)};
  std::vector<std::string> names;
  while (const ::dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    // The prefix is 11 characters long, so "clocksource0" is kept and later yields the device "0",
    // while a bare "clocksource" is dropped.
    if (name.starts_with("clocksource") && name.size() > 11) names.emplace_back(name);
  }
  // readdir promises no order. This one is by text, so "clocksource10" comes before
  // "clocksource2".
  std::sort(names.begin(), names.end());
  std::vector<ClocksourceStat> out;
  for (const std::string& name : names) {
    auto available =
        common::ReadFile(roots.Sys("devices/system/clocksource", name, "available_clocksource"));
    if (available.err) return {{}, std::move(available.err)};
    auto current =
        common::ReadFile(roots.Sys("devices/system/clocksource", name, "current_clocksource"));
    if (current.err) return {{}, std::move(current.err)};
    ClocksourceStat c;
    c.device = name.substr(11);
    c.available = ParseClocksourceList(available.value);
    auto cur = ParseClocksourceList(current.value);
    // An empty file is no error; current then keeps its initial value.
    if (!cur.empty()) c.current = cur.front();
    out.push_back(std::move(c));
  }
  return {std::move(out), {}};
}

}  // namespace orbisk::probes::host
