/*
 * Runs one metrics scrape by walking a table of named collectors, each of which reads through a
 * ScrapeInput and appends families to a sink. AppendScrape picks the collectors that are not
 * excluded, starts those that read devices as one batch on a helper, and runs the others on its
 * own thread meanwhile. The batch is awaited once, at the first place in the order that needs its
 * results. Device collectors write to recordings and not to the sink, so only the scrape's thread
 * touches the sink. Timings and outcomes are gathered on the way and written after the last
 * collector, before the agent's own families.
 */
#include "stat/metrics/collectors.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "probes/common/files.hpp"
#include "probes/common/kept_files.hpp"
#include "stat/metrics/collector_fns.hpp"
#include "stat/metrics/families.hpp"
#include "stat/metrics/recorded_families.hpp"

namespace orbisk::stat::metrics {
namespace {

namespace c = collectors;

// An entry without a third value is Reads::kFiles, so a collector that may hang on a driver has to
// say kDevices to get a time limit. Keep the array's size equal to the entries: a spare one would
// hold a null collect, which the scrape would call.
constexpr std::array<Collector, 26> kCollectors{{
    {"cpu", c::Cpu},
    {"meminfo", c::Meminfo},
    {"netdev", c::Netdev},
    {"stat", c::Stat},
    {"loadavg", c::Loadavg},
    {"uname", c::Uname},
    {"os", c::Os},
    {"diskstats", c::Diskstats},
    {"pressure", c::Pressure},
    {"vmstat", c::Vmstat},
    {"filefd", c::Filefd},
    {"entropy", c::Entropy},
    {"conntrack", c::Conntrack},
    {"netstat", c::Netstat},
    {"sockstat", c::Sockstat},
    {"softnet", c::Softnet},
    {"arp", c::Arp},
    {"udp_queues", c::UdpQueues},
    {"netclass", c::Netclass, Reads::kDevices},
    {"thermal_zone", c::ThermalZone, Reads::kDevices},
    {"hwmon", c::Hwmon, Reads::kDevices},
    {"cpufreq", c::Cpufreq, Reads::kDevices},
    // After the device collectors: its statfs calls run on their helper, after them.
    {"filesystem", c::Filesystem},
    {"time", c::Time},
    {"timex", c::Timex},
    {"textfile", c::Textfile},
}};

// A family added to AppendScrape or AppendProcess belongs here too, or IsLateFamily would let a
// textfile bring a second family of that name.
constexpr std::array<std::string_view, 14> kLateFamilies{{
    "node_scrape_collector_duration_seconds",
    "node_scrape_collector_success",
    "orbisk_build_info",
    "orbisk_scrape_duration_seconds",
    "process_cpu_seconds_total",
    "process_resident_memory_bytes",
    "process_virtual_memory_bytes",
    "process_virtual_memory_max_bytes",
    "process_open_fds",
    "process_max_fds",
    "process_start_time_seconds",
    "orbisk_remote_write_samples_total",
    "orbisk_remote_write_last_success_timestamp_seconds",
    "orbisk_remote_write_pending_samples",
}};

// The collectors of devices of one scrape, run as one batch on a helper: what they read and
// write, owned here, since an abandoned run outlives the scrape.
struct DeviceRuns {
  struct Run {
    // ScrapeInput keeps a reference to the sources, so it is given the copy in DeviceRuns and not
    // the caller's object, which may be gone while an abandoned run still reads.
    Run(const stat::Sources& sources, const std::string& textfile_dir)
        : input(sources, textfile_dir) {}
    const ScrapeInput input;  // one each: a run abandoned on one helper goes on beside the next
    RecordedFamilies recorded;
    // Written by the helper; the scrape may read it only once the call's outcome is kDone.
    bool ok = false;
  };
  explicit DeviceRuns(const stat::Sources& s) : sources(s) {}
  const stat::Sources sources;
  std::deque<Run> runs;  // in the order of the table; a deque keeps their places
};

const probes::common::BoundedCalls& DeviceCalls(const ScrapeOptions& options) {
  return options.device_calls != nullptr ? *options.device_calls
                                         : probes::common::DefaultBoundedCalls();
}

// Hands every collector of devices not excluded to a helper in one batch, each bounded on its
// own, and after them `more` (the filesystems' statfs calls). The scrape goes on with the others
// meanwhile and takes their results at the first one's place, where their recordings are
// replayed, each at its place in the table.
probes::common::StartedBatch StartDevices(std::span<const Collector* const> collectors,
                                          const std::shared_ptr<DeviceRuns>& runs,
                                          const ScrapeOptions& options,
                                          std::vector<probes::common::BoundedWork> more) {
  std::vector<probes::common::BoundedWork> works;
  works.reserve(collectors.size() + more.size());
  for (const Collector* collector : collectors) {
    DeviceRuns::Run& run = runs->runs.emplace_back(runs->sources, options.textfile_dir);
    // The captured shared_ptr keeps the DeviceRuns alive for as long as the work exists, even
    // after AppendScrape has returned; that is what makes the plain reference to run valid.
    works.push_back({std::string(collector->name), [runs, &run, collect = collector->collect] {
                       const probes::common::KeptReads kept(probes::common::KeptFiles::Shared());
                       run.ok = collect(run.input, run.recorded);
                     }});
  }
  // These go last so that their results begin at index collectors.size(), where AppendScrape
  // slices them out.
  for (probes::common::BoundedWork& work : more) works.push_back(std::move(work));
  return DeviceCalls(options).StartEach(std::move(works));
}

// Held back until every collector has run, since the duration and success families each list all
// of them. The name views a literal of the table, so it needs no copy.
struct Outcome {
  std::string_view name;
  double seconds = 0;
  bool ok = false;
};

}  // namespace

const Result<std::string>& ScrapeInput::ProcStat() const {
  // A failed read is stored too, so later callers get the same error and not a second attempt. The
  // cache has no lock: an input must stay with one thread at a time.
  if (!proc_stat_) proc_stat_ = probes::common::ReadFile(roots().Proc("stat"));
  return *proc_stat_;
}

const Result<std::vector<stat::FilesystemSample>>& ScrapeInput::Filesystems() const {
  // An error passed to SetFilesystems also counts as set and is returned as it is, without a new
  // read.
  if (!filesystems_) filesystems_ = stat::MetricsFilesystems(sources_);
  return *filesystems_;
}

std::span<const Collector> Collectors() { return kCollectors; }

bool IsCollectorName(std::string_view name) {
  return std::any_of(kCollectors.begin(), kCollectors.end(),
                     [name](const Collector& c) { return c.name == name; });
}

std::string CollectorNames() {
  std::string out;
  for (const Collector& c : kCollectors) {
    if (!out.empty()) out += ", ";
    out += c.name;
  }
  return out;
}

bool IsLateFamily(std::string_view name) {
  return std::find(kLateFamilies.begin(), kLateFamilies.end(), name) != kLateFamilies.end();
}

void AppendScrape(MetricSink& sink, const stat::Sources& sources, const ScrapeOptions& options,
                  const ExtraFamilies& extra) {
  // Descriptors kept for files that no longer appear (a removed interface's) are closed.
  probes::common::KeptFiles::Shared().BeginRound();
  const probes::common::KeptReads kept(probes::common::KeptFiles::Shared());
  ScrapeInput input(sources, options.textfile_dir);
  // Left uninitialised: only the first chosen_count entries here, and the first device_count of
  // devices, may be read. Both have room for the whole table.
  std::array<const Collector*, kCollectors.size()> chosen;
  std::size_t chosen_count = 0;
  std::array<const Collector*, kCollectors.size()> devices;
  std::size_t device_count = 0;
  bool filesystems = false;
  for (const Collector& collector : kCollectors) {
    // A name that matches no collector has no effect here.
    if (std::find(options.excluded.begin(), options.excluded.end(), collector.name) !=
        options.excluded.end()) {
      continue;
    }
    chosen[chosen_count++] = &collector;
    if (collector.reads == Reads::kDevices) devices[device_count++] = &collector;
    if (collector.collect == c::Filesystem) filesystems = true;
  }
  // The filesystems' statfs calls join the device collectors' batch: one helper, already awake,
  // runs them all, instead of a second helper that this thread would sleep for.
  std::optional<stat::StartedFilesystems> started_filesystems;
  std::vector<probes::common::BoundedWork> statfs_works;
  std::chrono::nanoseconds filesystems_took{0};  // the mount table's part and the calls'
  // Without usage_pieces the input stays unset, and ScrapeInput::Filesystems does the whole work
  // at its first call.
  if (filesystems && sources.usage_pieces) {
    const auto start = std::chrono::steady_clock::now();
    auto started = stat::StartMetricsFilesystems(sources);
    filesystems_took = std::chrono::steady_clock::now() - start;
    if (started.err) {
      // With started_filesystems left empty, the loop below runs the collector the ordinary way,
      // and it finds this error in the input.
      input.SetFilesystems({{}, std::move(started.err)});
    } else {
      started_filesystems = std::move(started.value);
      statfs_works = started_filesystems->pieces.TakeWorks();
    }
  }
  // Counted before the vector is moved into the batch, since its size cannot be relied on
  // afterwards.
  const std::size_t statfs_count = statfs_works.size();
  auto device_runs = std::make_shared<DeviceRuns>(sources);
  probes::common::StartedBatch device_batch =
      StartDevices({devices.data(), device_count}, device_runs, options, std::move(statfs_works));
  std::optional<std::vector<probes::common::BoundedResult>> device_results;
  // The first call blocks until the batch is finished or given up; later calls return the stored
  // results, so Wait runs once.
  auto batch_results = [&]() -> const std::vector<probes::common::BoundedResult>& {
    if (!device_results) device_results = device_batch.Wait();
    return *device_results;
  };
  // Index into both the batch results and device_runs->runs. They line up because devices was
  // filled in the same pass as chosen. With hwmon excluded, netclass is 0, thermal_zone 1, cpufreq
  // 2, and the statfs results start at 3.
  std::size_t next_device = 0;
  std::array<Outcome, kCollectors.size()> outcomes;
  std::size_t ran = 0;
  for (std::size_t i = 0; i < chosen_count; ++i) {
    const Collector& collector = *chosen[i];
    if (collector.collect == c::Filesystem && started_filesystems) {
      const std::span<const probes::common::BoundedResult> statfs_results =
          std::span(batch_results()).subspan(device_count, statfs_count);
      // The time reported is work, not waiting: the clock below starts after the batch is in. A
      // mount table part of 1 ms, calls of 2 and 3 ms and 4 ms to finish and append give 0.010 s.
      for (const auto& result : statfs_results) filesystems_took += result.took;
      const auto start = std::chrono::steady_clock::now();
      input.SetFilesystems(stat::FinishMetricsFilesystems(sources, std::move(*started_filesystems),
                                                          statfs_results,
                                                          DeviceCalls(options).timeout()));
      const bool ok = collector.collect(input, sink);
      const std::chrono::duration<double> took =
          std::chrono::steady_clock::now() - start + filesystems_took;
      outcomes[ran++] = {collector.name, took.count(), ok};
      continue;
    }
    if (collector.reads == Reads::kDevices) {
      const probes::common::BoundedResult& result = batch_results()[next_device];
      const DeviceRuns::Run& run = device_runs->runs[next_device++];
      const bool done = result.outcome == probes::common::CallOutcome::kDone;
      // The recording is touched only when the run is done. After a timeout the helper may still
      // be writing to it, so reading it then would be a data race.
      if (done) run.recorded.ReplayInto(sink);
      outcomes[ran++] = {collector.name, std::chrono::duration<double>(result.took).count(),
                         done && run.ok};
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ok = collector.collect(input, sink);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    outcomes[ran++] = {collector.name, took.count(), ok};
  }
  sink.Family("node_scrape_collector_duration_seconds",
              "Seconds the collector took to read its sources and write its families.",
              MetricType::kGauge);
  // One loop for each family, because a series belongs to the family opened last; a single loop
  // would mix the two.
  for (std::size_t i = 0; i < ran; ++i) {
    sink.Series({{"collector", outcomes[i].name}}, outcomes[i].seconds);
  }
  sink.Family("node_scrape_collector_success",
              "1 when the collector's sources could be read, 0 when its families are missing.",
              MetricType::kGauge);
  for (std::size_t i = 0; i < ran; ++i) {
    sink.Series({{"collector", outcomes[i].name}}, std::uint64_t{outcomes[i].ok ? 1u : 0u});
  }
  AppendProcess(sink, probes::process::Self());
  if (extra) extra(sink);
}

}  // namespace orbisk::stat::metrics
