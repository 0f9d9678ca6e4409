// Temperatures and cooling: the thermal zones and cooling devices of /sys/class/thermal.
#include "probes/sensors/thermal.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {

// ReadThermal's result has no error to check here, so the collector succeeds even with no zones or
// cooling devices; the three families are then opened without series.
bool ThermalZone(const ScrapeInput& in, MetricSink& w) {
  const auto thermal = probes::sensors::ReadThermal(in.roots());
  w.Family("node_thermal_zone_temp", "The zone's temperature, in degrees Celsius.",
           MetricType::kGauge);
  for (const auto& z : thermal.zones) {
    // Divides as a double to keep the fraction: 45500 becomes 45.5.
    w.Series({{"type", z.type}, {"zone", z.zone}}, static_cast<double>(z.millicelsius) / 1000);
  }
  w.Family("node_cooling_device_cur_state", "The cooling device's current state.",
           MetricType::kGauge);
  for (const auto& c : thermal.cooling) {
    w.Series({{"name", c.name}, {"type", c.type}}, static_cast<double>(c.cur_state));
  }
  w.Family("node_cooling_device_max_state", "The cooling device's highest state.",
           MetricType::kGauge);
  // Walks the devices a second time so that the two families do not interleave.
  for (const auto& c : thermal.cooling) {
    w.Series({{"name", c.name}, {"type", c.type}}, static_cast<double>(c.max_state));
  }
  return true;
}

}  // namespace orbisk::stat::metrics::collectors
