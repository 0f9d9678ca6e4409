// The clock: its time, zone and sources, and its discipline (adjtimex).
#include <chrono>

#include "probes/host/timex.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

}  // namespace

// The clock is written unconditionally, the zone and the clock sources only if they can be read.
// Of these only a missing zone makes the result false.
bool Time(const ScrapeInput& in, MetricSink& w) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  w.Family("node_time_seconds", "The machine's clock, in seconds since the epoch.", kGauge);
  w.Series({}, std::chrono::duration<double>(now).count());
  auto zone = probes::host::LocalTimeZone();
  if (!zone.err) {
    w.Family("node_time_zone_offset_seconds",
             "The local time zone's offset east of UTC, in seconds.", kGauge);
    // East counts as positive: two hours ahead of UTC is 7200, five hours behind is -18000.
    w.Series({{"time_zone", zone.value.name}}, static_cast<double>(zone.value.offset_seconds));
  }
  // A machine or container without the clocksource folder simply has no such families.
  auto sources = probes::host::ReadClocksources(in.roots());
  if (!sources.err) {
    w.Family("node_time_clocksource_available_info",
             "A clock source the device offers; the value is 1.", kGauge);
    for (const auto& c : sources.value) {
      for (const auto& name : c.available) {
        // One series for each pair of device and source, so a device with three sources to choose
        // from has three.
        w.Series({{"clocksource", name}, {"device", c.device}}, std::uint64_t{1});
      }
    }
    w.Family("node_time_clocksource_current_info", "The clock source in use; the value is 1.",
             kGauge);
    for (const auto& c : sources.value) {
      // A device whose current source is not known is left out here, but keeps its series in the
      // family above.
      if (!c.current.empty()) {
        w.Series({{"clocksource", c.current}, {"device", c.device}}, std::uint64_t{1});
      }
    }
  }
  return !zone.err;
}

// The input is unused because the figures come from the kernel's clock call and not from a file
// below the roots. One call supplies them all, so they belong to the same moment, and a failed
// call writes nothing.
bool Timex(const ScrapeInput&, MetricSink& w) {
  auto timex = probes::host::Timex();
  if (timex.err) return false;
  const auto& t = timex.value;
  // The kernel gives the offset and the jitter in nanoseconds or microseconds, depending on its
  // mode: 1500 is 0.0000015 s in the first and 0.0015 s in the second. The error bounds and the
  // tick are always in microseconds and are divided by 1e6 instead.
  const double offset_unit = t.nano ? 1e-9 : 1e-6;
  auto d = [](std::int64_t v) { return static_cast<double>(v); };
  // Holds the finished value, unlike the tables of the other collectors, because nearly every
  // figure has its own conversion. A frequency correction of 655360 is 655360 / 65536 = 10 parts
  // per million, shown as the ratio 1.00001; no correction gives exactly 1. The pulse-per-second
  // frequencies are scaled alike but without the added 1.
  struct Figure {
    std::string_view name, help;
    MetricType type;
    double value;
  };
  // Frequencies come in parts per million with a 16-bit binary fraction.
  const Figure figures[] = {
      {"node_timex_offset_seconds", "The clock's offset from its reference.", kGauge,
       d(t.offset) * offset_unit},
      {"node_timex_frequency_adjustment_ratio", "The clock's frequency correction, as a ratio.",
       kGauge, 1 + d(t.freq) / 65536 / 1e6},
      {"node_timex_maxerror_seconds", "The clock's maximum error.", kGauge, d(t.maxerror) / 1e6},
      {"node_timex_estimated_error_seconds", "The clock's estimated error.", kGauge,
       d(t.esterror) / 1e6},
      {"node_timex_status", "The clock's status bits (STA_*).", kGauge, d(t.status)},
      {"node_timex_loop_time_constant", "The time constant of the clock's phase-locked loop.",
       kGauge, d(t.constant)},
      {"node_timex_tick_seconds", "Seconds between clock ticks.", kGauge, d(t.tick) / 1e6},
      {"node_timex_sync_status", "1 when the clock is synchronised to a reliable source.", kGauge,
       t.synced ? 1.0 : 0.0},
      {"node_timex_tai_offset_seconds", "The offset of International Atomic Time from UTC.", kGauge,
       d(t.tai)},
      {"node_timex_pps_frequency_hertz", "The frequency the pulse-per-second signal gives.", kGauge,
       d(t.ppsfreq) / 65536 / 1e6},
      {"node_timex_pps_jitter_seconds", "The jitter of the pulse-per-second signal.", kGauge,
       d(t.jitter) * offset_unit},
      {"node_timex_pps_shift_seconds", "The pulse-per-second interval, as a power of two.", kGauge,
       d(t.shift)},
      {"node_timex_pps_stability_hertz", "The stability of the pulse-per-second signal.", kGauge,
       d(t.stabil) / 65536 / 1e6},
      {"node_timex_pps_jitter_total", "Pulse-per-second jitter limit exceeded.", kCounter,
       d(t.jitcnt)},
      {"node_timex_pps_calibration_total", "Pulse-per-second calibration intervals.", kCounter,
       d(t.calcnt)},
      {"node_timex_pps_error_total", "Pulse-per-second calibration errors.", kCounter, d(t.errcnt)},
      {"node_timex_pps_stability_exceeded_total", "Pulse-per-second stability limit exceeded.",
       kCounter, d(t.stbcnt)},
  };
  // Every figure is written, also those of the pulse-per-second signal on a machine that has none.
  for (const Figure& f : figures) {
    w.Family(f.name, f.help, f.type);
    w.Series({}, f.value);
  }
  return true;
}

}  // namespace orbisk::stat::metrics::collectors
