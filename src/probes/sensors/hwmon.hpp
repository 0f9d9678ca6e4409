#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::sensors {

/// The name of a sensor file of a hwmon chip (Documentation/hwmon/sysfs-interface.rst):
/// "temp1_crit" is kind "temp", number 1, property "crit"; a bare "pwm1" (the duty cycle itself)
/// has no property. The kinds are temp, in, curr, power, energy, humidity, fan, pwm, intrusion and
/// cpu (cpuN_vid); the chip-wide "vrm", "beep_enable" and "update_interval" are kinds of their
/// own with number 0 and no property.
struct HwmonFileName {
  std::string_view kind;      // static text
  unsigned number = 0;        // "temp01_input" is number 1
  std::string_view property;  // a view into the parsed name; "label" names the sensor's label
};

/// Nothing for any other file (name, uevent, device, power, of another kind, "temp_input"
/// without a number, "temp1_" or "temp1__input" with an empty or malformed property).
std::optional<HwmonFileName> ParseHwmonFileName(std::string_view file);

/// The value of a sensor file: a decimal number, with line feeds around it allowed (and nothing
/// else: a blank or a carriage return makes it no number). Nothing for other text, infinities,
/// NaN and numbers out of range.
std::optional<double> ParseHwmonValue(std::string_view text);

/// The text of a _label file without the line feeds at either end; blanks and carriage returns
/// stay, as the exporter keeps them.
std::string_view TrimHwmonLabel(std::string_view text);

/// A name made fit for a label value the way the host exporter makes it: letters in lower case,
/// every character other than a-z, 0-9, ':' and '_' replaced by one '_' (a byte that is not
/// valid UTF-8 counting as one character), then the '_' at either end removed.
std::string SanitizeHwmonName(std::string_view text);

/// The `chip` label of a chip: for a chip with a device (`device_path`, the resolved target of
/// its device link), the sanitized last two elements of that path joined by '_' ("platform",
/// "coretemp.0" give "platform_coretemp_0"; an element that sanitizes to nothing is left out, and
/// a last element that does makes the device count as none); without one, the sanitized name
/// file; without either, the folder's own name ("hwmon3"). Never the number alone, which the
/// kernel hands out anew at every boot.
std::string HwmonChipId(std::string_view device_path, std::string_view name_file,
                        std::string_view folder);

/// One reading of a chip: the sensor ("temp1"), its kind and number, the property ("input",
/// "crit", "crit_alarm", or empty for a bare file such as pwm1), and the value in the file's own
/// unit (millidegrees Celsius, millivolts, milliamperes, microwatts, microjoules, RPM, ...).
struct HwmonValue {
  std::string sensor;
  std::string_view kind;  // static text
  unsigned number = 0;
  std::string property;
  double value = 0;
};

/// The text of a sensor's _label file.
struct HwmonLabel {
  std::string sensor;
  std::string text;
};

/// A chip of roots.Sys("class/hwmon").
struct HwmonChip {
  std::string chip;  // HwmonChipId
  std::string name;  // the sanitized name file; empty when there is none or nothing is left of it
  std::vector<HwmonValue> values;  // by kind, number and property
  std::vector<HwmonLabel> labels;  // by sensor
};

/// Every chip of roots.Sys("class/hwmon"), in the folders' name order. A chip's sensor files are
/// those of its folder and, as older drivers kept them, of its device's folder, whose files win
/// where both have one. A file that cannot be read or holds no number is left out. Fails without
/// chips when the folder cannot be listed (a machine without sensors has none); an entry that
/// cannot be reached (a dangling link) is left out and fails the read too, with the other chips.
/// Files other than folders are passed over.
Result<std::vector<HwmonChip>> ReadHwmon(const common::HostPaths& roots);

}  // namespace orbisk::probes::sensors
