#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::sensors {

/// A thermal zone of roots.Sys("class/thermal"): its number ("thermal_zone3" is "3"), type
/// ("acpitz") and temperature in millidegrees Celsius.
struct ThermalZone {
  std::string zone;
  std::string type;
  std::int64_t millicelsius = 0;
};

/// A cooling device there: its number, type and current and highest states.
struct CoolingDevice {
  std::string name;
  std::string type;
  std::int64_t cur_state = 0;
  std::int64_t max_state = 0;
};

struct Thermal {
  std::vector<ThermalZone> zones;
  std::vector<CoolingDevice> cooling;
};

/// Every zone and cooling device in name order; one whose files cannot be read (a zone whose
/// sensor is gone answers EIO or ENODATA) is left out. A machine without the folder has none.
Thermal ReadThermal(const common::HostPaths& roots);

}  // namespace orbisk::probes::sensors
