// Hardware sensors: every chip of /sys/class/hwmon, its readings, names and labels.
#include <algorithm>
#include <vector>

#include "probes/sensors/hwmon.hpp"
#include "stat/metrics/collector_fns.hpp"
#include "stat/metrics/hwmon_families.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

// One value waiting to be sorted by family. It owns its family but only borrows the chip and
// sensor names from the result of ReadHwmon, which must therefore stay alive and unchanged until
// the last series is written.
struct Reading {
  HwmonFamily family;
  const std::string* chip;
  const std::string* sensor;
  double value;
};

}  // namespace

// Works in two passes: the readings of all chips are collected first, then sorted by family name,
// since one family usually draws from several chips. Whatever was read is written even when
// ReadHwmon reports an error; the error only turns the result to false.
bool Hwmon(const ScrapeInput& in, MetricSink& w) {
  const auto chips = probes::sensors::ReadHwmon(in.roots());
  std::vector<Reading> readings;
  for (const auto& chip : chips.value) {
    for (std::size_t i = 0; i < chip.values.size(); ++i) {
      const auto& v = chip.values[i];
      // A bare file sorts first among its sensor's (kind, number, then property).
      const bool has_bare =
          !v.property.empty() && std::any_of(chip.values.begin(), chip.values.begin() + i,
                                             [&](const probes::sensors::HwmonValue& o) {
                                               // Only the values before i are searched, which is
                                               // enough because of the sort order. A value that is
                                               // itself bare skips the search and gets false.
                                               return o.kind == v.kind && o.number == v.number &&
                                                      o.property.empty();
                                             });
      HwmonFamily family = HwmonFamilyOf(v.kind, v.property, has_bare);
      const double value = v.value * family.scale;
      readings.push_back({std::move(family), &chip.chip, &v.sensor, value});
    }
  }
  // Brings equal family names side by side; being stable, it leaves the readings of one family in
  // chip order.
  std::stable_sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
    return a.family.name < b.family.name;
  });

  w.Family("node_hwmon_chip_names", "The name file of a hwmon chip, as the chip_name label.",
           MetricType::kGauge);
  for (const auto& chip : chips.value) {
    if (!chip.name.empty()) w.Series({{"chip", chip.chip}, {"chip_name", chip.name}}, 1.0);
  }
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Reading& r = readings[i];
    // A family is opened only where the name changes, with the help and type of its first reading.
    // Two chips with the same family thus give one Family call and two series.
    if (i == 0 || readings[i - 1].family.name != r.family.name) {
      w.Family(r.family.name, r.family.help, r.family.type);
    }
    w.Series({{"chip", *r.chip}, {"sensor", *r.sensor}}, r.value);
  }
  w.Family("node_hwmon_sensor_label", "The label file of a hwmon sensor, as the label label.",
           MetricType::kGauge);
  for (const auto& chip : chips.value) {
    for (const auto& l : chip.labels) {
      w.Series({{"chip", chip.chip}, {"label", l.text}, {"sensor", l.sensor}}, 1.0);
    }
  }
  return !chips.err;
}

}  // namespace orbisk::stat::metrics::collectors
