#pragma once

#include <string>
#include <string_view>

#include "stat/metrics/sink.hpp"

namespace orbisk::stat::metrics {

/// The family a hwmon reading goes to, as the host exporter names it: node_hwmon_ and the
/// sensor kind, the property unless it is the reading itself ("input", or a bare file such as
/// pwm1), and the unit the value is scaled to; `scale` is what the file's value is multiplied
/// by (millidegrees, millivolts and milliamperes by 0.001, microwatts and microjoules by
/// 0.000001). Alarms, beeps and faults are flags, as they are; so are a fan's divisor, pulses
/// and enable, a temperature's type and every pwm and intrusion file.
struct HwmonFamily {
  std::string name;
  double scale = 1;
  MetricType type = MetricType::kGauge;
  std::string help;
};

/// The family of the reading `property` of a sensor of `kind` (HwmonFileName). `has_bare` says
/// that the sensor also has a bare file (temp1 beside temp1_input): then the bare one is the
/// reading and "input" keeps its name.
HwmonFamily HwmonFamilyOf(std::string_view kind, std::string_view property, bool has_bare);

}  // namespace orbisk::stat::metrics
