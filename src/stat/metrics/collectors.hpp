#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/bounded_call.hpp"
#include "stat/metrics/sink.hpp"
#include "stat/metrics_sample.hpp"
#include "stat/sources.hpp"

namespace orbisk::stat::metrics {

/// What every collector of one scrape reads from: the roots (and the bounded statfs of the
/// filesystems), the textfile directory, and the files that more than one collector reads,
/// read once per scrape.
class ScrapeInput {
 public:
  ScrapeInput(const stat::Sources& sources, std::string textfile_dir)
      : sources_(sources), textfile_dir_(std::move(textfile_dir)) {}

  const stat::Sources& sources() const { return sources_; }
  const probes::common::HostPaths& roots() const { return sources_.roots; }
  /// Empty when no textfile directory is set.
  const std::string& textfile_dir() const { return textfile_dir_; }

  /// roots().Proc("stat"), read at the first call of the scrape; the cpu and stat collectors
  /// share it.
  const Result<std::string>& ProcStat() const;

  /// The filesystems and their usage: as the scrape set them (their statfs calls ran on the
  /// helper of the device collectors), or stat::MetricsFilesystems at the first call.
  const Result<std::vector<stat::FilesystemSample>>& Filesystems() const;
  void SetFilesystems(Result<std::vector<stat::FilesystemSample>> filesystems) {
    filesystems_ = std::move(filesystems);
  }

 private:
  const stat::Sources& sources_;
  std::string textfile_dir_;
  mutable std::optional<Result<std::string>> proc_stat_;
  mutable std::optional<Result<std::vector<stat::FilesystemSample>>> filesystems_;
};

/// Where a collector's reads may wait.
enum class Reads {
  kFiles,    // kernel tables and local files, which answer at once
  kDevices,  // device attributes, whose driver may ask the hardware and hang with it: the
             // collector runs on a helper under a time limit (probes/common/bounded_call)
};

/// One group of families, by the name of its `collector` label: reads its sources below the
/// input's roots and appends its families to the sink. False when its source failed; what it
/// appended before failing stays (collectors check their input before they append).
struct Collector {
  std::string_view name;
  bool (*collect)(const ScrapeInput& input, MetricSink& sink);
  Reads reads = Reads::kFiles;
};

/// Every collector in the order their families are written.
std::span<const Collector> Collectors();

/// True for the name of a collector of the table.
bool IsCollectorName(std::string_view name);

/// The names of every collector, ", "-separated, for messages.
std::string CollectorNames();

/// What a scrape writes besides the machine's figures.
struct ScrapeOptions {
  std::vector<std::string> excluded;  // collectors left out: neither run nor shown
  std::string textfile_dir;           // metrics_textfile_dir; empty: none
  // Where the collectors of device attributes run; null: DefaultBoundedCalls() (2 s).
  const probes::common::BoundedCalls* device_calls = nullptr;
};

/// Families the agent adds after its own (the push's report, when it pushes). Called on the
/// scrape's thread.
using ExtraFamilies = std::function<void(MetricSink&)>;

/// Runs every collector not excluded, in table order, timing each; one that reads devices runs
/// on a helper and counts as failed, with none of its families, when it passes the time limit or
/// its source is still stuck in an earlier call. Then appends
/// node_scrape_collector_duration_seconds and node_scrape_collector_success {collector} for
/// them, then the agent's own families (process_*, orbisk_build_info), then `extra` when given.
void AppendScrape(MetricSink& sink, const stat::Sources& sources, const ScrapeOptions& options,
                  const ExtraFamilies& extra = {});

/// The families that AppendScrape writes after the collectors' own: a file of the textfile
/// directory may not bring families of these names.
bool IsLateFamily(std::string_view name);

}  // namespace orbisk::stat::metrics
