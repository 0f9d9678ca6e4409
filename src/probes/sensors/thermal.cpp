/*
 * Turns the entries of one sysfs folder into zones and cooling devices, told apart by the prefix
 * of their names. The names are gathered and sorted first, then the files of an entry are read as
 * trimmed text, numbers through the stricter reader on top of it. A failed read drops the whole
 * entry, since it joins the result after its last file.
 */
#include "probes/sensors/thermal.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "probes/common/files.hpp"
#include "probes/common/open_dir.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::sensors {
namespace {

bool ReadText(const std::string& path, std::string& out) {
  auto text = common::ReadFile(path);
  if (text.err) return false;
  out.assign(common::TrimSpace(text.value));
  return true;
}

// The number must fill the trimmed text: "45000" passes, while "45000 mC", "+5", an empty file and
// a value beyond 64 bits fail.
bool ReadNumber(const std::string& path, std::int64_t& out) {
  std::string text;
  if (!ReadText(path, text) || text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

Thermal ReadThermal(const common::HostPaths& roots) {
  Thermal out;
  const std::string folder = roots.Sys("class/thermal");
  OpenDir dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return out;
  std::vector<std::string> names;
  while (const ::dirent* e = ::readdir(dir.get())) names.emplace_back(e->d_name);
  // Byte order, so "thermal_zone10" comes before "thermal_zone2".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string base = folder + "/" + name + "/";
    // 12 is the length of the prefix; a bare "thermal_zone" has no number and is passed over.
    if (name.starts_with("thermal_zone") && name.size() > 12) {
      ThermalZone z;
      z.zone = name.substr(12);
      if (ReadText(base + "type", z.type) && ReadNumber(base + "temp", z.millicelsius)) {
        out.zones.push_back(std::move(z));
      }
    } else if (name.starts_with("cooling_device") && name.size() > 14) {
      CoolingDevice c;
      c.name = name.substr(14);
      if (ReadText(base + "type", c.type) && ReadNumber(base + "cur_state", c.cur_state) &&
          ReadNumber(base + "max_state", c.max_state)) {
        out.cooling.push_back(std::move(c));
      }
    }
  }
  return out;
}

}  // namespace orbisk::probes::sensors
