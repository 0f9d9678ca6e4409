/*
 * Chooses the name, scale, type and help text of the metric family for a hwmon sensor's kind and
 * property. It works from two constant tables and a chain of checks in which the first match wins:
 * chip-wide files, then flags, then kinds without a unit, then the exceptions of known kinds, and
 * last the general rule. The order matters, since a later rule would add a unit to values that
 * have none.
 */
#include "stat/metrics/hwmon_families.hpp"

#include <array>

namespace orbisk::stat::metrics {
namespace {

// A sensor kind's unit: the name's suffix, the factor from the file's unit, and what it measures.
struct KindUnit {
  std::string_view kind;
  std::string_view suffix;
  double scale;
  std::string_view what;
};

// A kind missing from this table is exported unscaled as a setting. For temp, a file value of
// 45500 becomes 45.5.
constexpr std::array<KindUnit, 9> kKinds{{
    {"temp", "_celsius", 0.001, "temperature, in degrees Celsius"},
    {"in", "_volts", 0.001, "voltage, in volts"},
    {"curr", "_amps", 0.001, "current, in amperes"},
    {"power", "_watt", 0.000001, "power, in watts"},
    {"energy", "_joule_total", 0.000001, "energy used so far, in joules"},
    {"humidity", "", 0.000001, "relative humidity, as a ratio"},
    {"fan", "_rpm", 1, "fan speed, in revolutions per minute"},
    {"pwm", "", 1, "fan control output"},
    {"cpu", "_volts", 0.001, "processor core voltage, in volts"},
}};

// Properties that are the same everywhere: flags of the sensor.
struct Flag {
  std::string_view property;
  std::string_view suffix;
  std::string_view what;
};

constexpr std::array<Flag, 3> kFlags{{
    {"alarm", "_alarm", "alarm flag"},
    {"beep", "_beep_enabled", "beep flag: 1 when the chip beeps on its alarm"},
    {"fault", "_fault", "fault flag"},
}};

// For temp and max this gives "The hwmon temp sensor's temperature, in degrees Celsius (max)."
std::string Help(std::string_view kind, std::string_view what, std::string_view property) {
  std::string help = "The hwmon ";
  help += kind;
  help += " sensor's ";
  help += what;
  if (!property.empty()) {
    help += " (";
    help += property;
    help += ')';
  }
  help += '.';
  return help;
}

}  // namespace

HwmonFamily HwmonFamilyOf(std::string_view kind, std::string_view property, bool has_bare) {
  // The chip-wide files.
  if (kind == "beep_enable") {
    return {"node_hwmon_beep_enabled", 1, MetricType::kGauge,
            "1 when the hwmon chip beeps on its alarms."};
  }
  if (kind == "update_interval") {
    return {"node_hwmon_update_interval_seconds", 0.001, MetricType::kGauge,
            "How often the hwmon chip updates its readings, in seconds."};
  }
  if (kind == "vrm") {
    return {"node_hwmon_voltage_regulator_version", 1, MetricType::kGauge,
            "The version of the voltage regulator module the hwmon chip reads."};
  }
  const std::string base = "node_hwmon_" + std::string(kind);
  // Checked before the units, so that a temp alarm becomes node_hwmon_temp_alarm with scale 1 and
  // is not multiplied by 0.001.
  for (const Flag& f : kFlags) {
    if (property == f.property) {
      return {base + std::string(f.suffix), 1, MetricType::kGauge, Help(kind, f.what, {})};
    }
  }
  const KindUnit* unit = nullptr;
  for (const KindUnit& k : kKinds) {
    if (k.kind == kind) unit = &k;
  }
  // With temp and input the name is node_hwmon_temp_celsius, or node_hwmon_temp_input_celsius when
  // a bare file exists; otherwise both files would land in one family.
  const bool reading = property.empty() || (property == "input" && !has_bare);
  const std::string name = reading ? base : base + "_" + std::string(property);
  if (unit == nullptr) {  // intrusion: flags and settings, as they are
    return {name, 1, MetricType::kGauge, Help(kind, "setting", property)};
  }
  // Counts and settings that carry no unit.
  const bool unitless = (kind == "temp" && property == "type") ||
                        (kind == "fan" && (property.empty() || property == "div" ||
                                           property == "pulses" || property == "enable"));
  if (unitless) return {name, 1, MetricType::kGauge, Help(kind, "setting", property)};
  // Without this case the interval would take the power unit and end in _watt.
  if (kind == "power" && property == "average_interval") {
    return {name + "_seconds", 0.001, MetricType::kGauge,
            Help(kind, "averaging interval, in seconds", {})};
  }
  // Scaled like the power reading, but its name takes no unit suffix.
  if (kind == "power" && property == "accuracy") {
    return {name, unit->scale, MetricType::kGauge, Help(kind, "accuracy", {})};
  }
  // Energy only accumulates, hence a counter; the other kinds go up and down.
  return {name + std::string(unit->suffix), unit->scale,
          kind == "energy" ? MetricType::kCounter : MetricType::kGauge,
          Help(kind, unit->what, reading ? std::string_view() : property)};
}

}  // namespace orbisk::stat::metrics
