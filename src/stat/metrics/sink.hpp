#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace orbisk::stat::metrics {

/// The family types of the exposition formats. Untyped is what the host exporter gives the
/// kernel's protocol and vmstat figures, which mix counters and gauges. Summaries and histograms
/// come only from the files of the textfile directory, which carry their own types.
enum class MetricType { kCounter, kGauge, kUntyped, kSummary, kHistogram };

/// One label of a series. The name is fixed in code and must be a valid label name; the value
/// may hold any bytes (interface names and mount points are the kernel's).
struct Label {
  std::string_view name;
  std::string_view value;
};

/// Where the metric families go: the text exposition (TextWriter), or another encoding of the
/// same families. A family is started, then its series follow; a family without series is
/// nothing. Names come from code and are valid metric names.
class MetricSink {
 public:
  virtual ~MetricSink() = default;

  /// Starts the family that the following series belong to.
  virtual void Family(std::string_view name, std::string_view help, MetricType type) = 0;

  /// One series of the current family.
  virtual void Series(std::span<const Label> labels, double value) = 0;
  virtual void Series(std::span<const Label> labels, std::uint64_t value) = 0;

  /// One series of the current family under the family's name extended by `suffix` ("_sum",
  /// "_count", "_bucket" of a summary or histogram; empty: the family's own name, as Series).
  virtual void SuffixedSeries(std::string_view suffix, std::span<const Label> labels,
                              double value) = 0;

  /// True when a family of this name was started before.
  virtual bool HasFamily(std::string_view name) const = 0;

  void Series(std::initializer_list<Label> labels, double value) {
    Series(std::span<const Label>(labels.begin(), labels.size()), value);
  }
  void Series(std::initializer_list<Label> labels, std::uint64_t value) {
    Series(std::span<const Label>(labels.begin(), labels.size()), value);
  }
};

}  // namespace orbisk::stat::metrics
