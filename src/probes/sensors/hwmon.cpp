/*
 * Lists the chips under class/hwmon and turns their attribute files into labels and numeric
 * values. For each folder entry ReadHwmon reads the name, derives an id from the resolved device
 * path, and runs ReadSensorFiles over the chip's folder and then over its device folder.
 * ParseHwmonFileName decides by file name what is kept, and the contents go through TrimHwmonLabel
 * or ParseHwmonValue. A chip that cannot be opened is skipped, and the first such error is
 * returned beside the chips that were read.
 */
#include "probes/sensors/hwmon.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "base/ascii.hpp"
#include "probes/common/open_dir.hpp"
#include "probes/common/sysfs_attribute.hpp"
#include "probes/common/text.hpp"
#include "probes/common/utf8.hpp"

namespace orbisk::probes::sensors {
namespace {

constexpr std::array<std::string_view, 10> kSensorKinds{
    {"temp", "in", "curr", "power", "energy", "humidity", "fan", "pwm", "intrusion", "cpu"}};
// Files without a sensor number, matched by their whole name.
constexpr std::array<std::string_view, 3> kChipKinds{{"vrm", "beep_enable", "update_interval"}};

bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || base::IsDigit(c); }

// [a-z0-9]+ joined by single '_': what the kernel's attribute names look like.
bool IsProperty(std::string_view text) {
  if (text.empty() || text.front() == '_' || text.back() == '_') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      // The index stays in range because a trailing '_' was refused above.
      if (text[i + 1] == '_') return false;
    } else if (!IsLowerOrDigit(text[i])) {
      return false;
    }
  }
  return true;
}

// Trailing slashes are ignored: "/a/b/" gives "b". For "/" alone the result is empty.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// For "/a" the slash is at 0 and the result is empty, so HwmonChipId then uses the last element
// alone.
std::string_view Parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The sensor files of one open folder, added to the chip; a file already there is replaced.
void ReadSensorFiles(int folder, HwmonChip& chip) {
  // Closing a directory stream closes its descriptor too, so the listing gets a duplicate and the
  // caller's `folder` stays open for the attribute reads. Both share one read position, so a
  // second listing of the same open folder would start where this one ended.
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* raw = ::fdopendir(listing);
  if (raw == nullptr) {
    ::close(listing);
    return;
  }
  OpenDir dir(raw);
  std::string text;
  while (const ::dirent* e = ::readdir(dir.get())) {
    const auto file = ParseHwmonFileName(e->d_name);
    if (!file) continue;
    if (!common::ReadAttributeAt(folder, e->d_name, text)) continue;
    std::string sensor(file->kind);
    sensor += std::to_string(file->number);
    if (file->property == "label") {
      // Labels are keyed by kind and number together, such as "temp1", so a label from the device
      // folder replaces the one from the chip's folder.
      auto same = std::find_if(chip.labels.begin(), chip.labels.end(),
                               [&](const HwmonLabel& l) { return l.sensor == sensor; });
      std::string label(TrimHwmonLabel(text));
      if (same != chip.labels.end()) {
        same->text = std::move(label);
      } else {
        chip.labels.push_back({std::move(sensor), std::move(label)});
      }
      continue;
    }
    const auto value = ParseHwmonValue(text);
    // Text that is not a number drops this file only; the listing goes on.
    if (!value) continue;
    auto same = std::find_if(chip.values.begin(), chip.values.end(), [&](const HwmonValue& v) {
      return v.kind == file->kind && v.number == file->number && v.property == file->property;
    });
    if (same != chip.values.end()) {
      same->value = *value;
    } else {
      chip.values.push_back(
          {std::move(sensor), file->kind, file->number, std::string(file->property), *value});
    }
  }
}

// The resolved target of the chip's device link; empty when it has none or it leads nowhere.
std::string DevicePath(const std::string& chip_folder) {
  const std::string link = chip_folder + "/device";
  // Given a null buffer, realpath allocates the result with malloc, hence the std::free deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return {};
  struct ::stat st;
  if (::stat(resolved.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return resolved.get();
}

}  // namespace

std::optional<HwmonFileName> ParseHwmonFileName(std::string_view file) {
  for (std::string_view kind : kChipKinds) {
    if (file == kind) return HwmonFileName{kind, 0, {}};
  }
  std::size_t letters = 0;
  while (letters < file.size() && file[letters] >= 'a' && file[letters] <= 'z') ++letters;
  // The whole run of letters must equal a kind, so "input1" does not pass as "in". "temp1_input"
  // has letters = 4 and digits = 5, which gives kind "temp", number 1 and property "input"; "pwm1"
  // gives an empty property.
  const auto kind = std::find(kSensorKinds.begin(), kSensorKinds.end(), file.substr(0, letters));
  if (kind == kSensorKinds.end()) return std::nullopt;
  std::size_t digits = letters;
  while (digits < file.size() && base::IsDigit(file[digits])) ++digits;
  if (digits == letters) return std::nullopt;
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(file.data() + letters, file.data() + digits, number);
  // A run of digits too large for `unsigned` refuses the file instead of wrapping to another
  // sensor's number.
  if (ec != std::errc()) return std::nullopt;
  (void)end;
  std::string_view rest = file.substr(digits);
  if (rest.empty()) return HwmonFileName{*kind, number, {}};
  if (rest.front() != '_' || !IsProperty(rest.substr(1))) return std::nullopt;
  return HwmonFileName{*kind, number, rest.substr(1)};
}

std::optional<double> ParseHwmonValue(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto parsed = common::ParseFloat64(text);
  if (parsed.err) return std::nullopt;
  return parsed.value;
}

std::string_view TrimHwmonLabel(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Lowercases the text, puts '_' for each character outside [a-z0-9:_], then trims '_' from both
// ends. "Core Temp.0" followed by a line feed becomes "core_temp_0", so callers need not strip the
// line feed first. Runs of '_' inside the text stay as they are.
std::string SanitizeHwmonName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char c = base::ToLower(text.front());
    // Where char is signed, bytes from 0x80 up are negative and would pass this test without the
    // cast.
    if (static_cast<unsigned char>(c) < 0x80) {
      out += IsLowerOrDigit(c) || c == ':' || c == '_' ? c : '_';
      text.remove_prefix(1);
      continue;
    }
    out += '_';
    const std::size_t width = common::Utf8Width(text);
    // A multi-byte character yields a single '_'. Stepping one byte on width 0 keeps the loop
    // moving.
    text.remove_prefix(width == 0 ? 1 : width);
  }
  const std::size_t first = out.find_first_not_of('_');
  // Text of nothing but replaced characters counts as no name, which sends HwmonChipId to its next
  // source.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

// Prefers the last two elements of the device path: "/sys/devices/platform/coretemp.0" gives
// "platform_coretemp_0". Without a usable path the sanitized name serves, and failing that the
// folder entry unchanged, such as "hwmon0".
std::string HwmonChipId(std::string_view device_path, std::string_view name_file,
                        std::string_view folder) {
  if (!device_path.empty()) {
    const std::string last = SanitizeHwmonName(LastElement(device_path));
    if (!last.empty()) {
      const std::string parent = SanitizeHwmonName(LastElement(Parent(device_path)));
      return parent.empty() ? last : parent + "_" + last;
    }
  }
  std::string name = SanitizeHwmonName(name_file);
  if (!name.empty()) return name;
  return std::string(folder);
}

Result<std::vector<HwmonChip>> ReadHwmon(const common::HostPaths& roots) {
  const std::string folder = roots.Sys("class/hwmon");
  OpenDir dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return {{}, Error::FromErrno("open", folder, errno)};
  std::vector<std::string> entries;
  while (const ::dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.emplace_back(name);
  }
  // The exporter's order, so that of two chips with the same label the same one comes first.
  std::sort(entries.begin(), entries.end());

  std::vector<HwmonChip> chips;
  Error err;
  std::string name_file;
  for (const std::string& entry : entries) {
    const std::string path = folder + "/" + entry;
    struct ::stat st;
    // stat follows links, so an entry that links to a chip's folder passes the directory check
    // below.
    if (::stat(path.c_str(), &st) != 0) {
      if (!err) err = Error::FromErrno("stat", path, errno);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (!err) err = Error::FromErrno("open", path, errno);
      continue;
    }
    HwmonChip chip;
    // The buffer is reused across chips; clearing it keeps an earlier chip's name from reaching
    // this one.
    if (!common::ReadAttributeAt(fd, "name", name_file)) name_file.clear();
    chip.name = SanitizeHwmonName(name_file);
    const std::string device = DevicePath(path);
    chip.chip = HwmonChipId(device, name_file, entry);
    ReadSensorFiles(fd, chip);
    ::close(fd);
    // The device folder comes second, so its files win over those of the same name in the chip's
    // folder. Failing to open it is not reported, and the chip keeps what it has.
    if (!device.empty()) {
      const int device_fd = ::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (device_fd >= 0) {
        ReadSensorFiles(device_fd, chip);
        ::close(device_fd);
      }
    }
    // Directory order is arbitrary, so sorting makes the result repeatable. Values compare numbers
    // as numbers, with temp2 before temp10, while labels below compare as text, with "temp10"
    // before "temp2".
    std::sort(chip.values.begin(), chip.values.end(), [](const HwmonValue& a, const HwmonValue& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.number != b.number) return a.number < b.number;
      return a.property < b.property;
    });
    std::sort(chip.labels.begin(), chip.labels.end(),
              [](const HwmonLabel& a, const HwmonLabel& b) { return a.sensor < b.sensor; });
    chips.push_back(std::move(chip));
  }
  return {std::move(chips), std::move(err)};
}

}  // namespace orbisk::probes::sensors
