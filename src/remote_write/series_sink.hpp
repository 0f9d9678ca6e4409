#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "remote_write/sample_queue.hpp"
#include "remote_write/series.hpp"
#include "stat/metrics/sink.hpp"

namespace orbisk::remote_write {

/// The metric families of one sampling as the series a push carries: each series gets its
/// family's name as "__name__" and the labels that say who pushed it (job, instance and the
/// configured ones). The families are those /metrics shows, written by the same collectors, and
/// the sink keeps what the text exposition keeps: a family name started a second time is left
/// out (SampleQueue then leaves out a series repeated within a sampling: the first one stays).
///
/// A series that brings a label of the pushed set itself keeps its value as "exported_<name>",
/// as a scrape that does not honour the target's labels would keep it. A series whose labels a
/// receiver would refuse (see Labels::Make) is left out and counted.
///
/// One sink serves every sampling of a push: the Labels of each series are made once and kept
/// while the series is written, so that a sampling of the same series as the last one builds no
/// label set. A series missing from a sampling is forgotten at its Take, which bounds what is
/// kept by the series of one sampling.
class SeriesSink final : public stat::metrics::MetricSink {
 public:
  /// `pushed_labels`: the labels added to every series; an empty value adds none.
  explicit SeriesSink(std::vector<Label> pushed_labels);

  void Family(std::string_view name, std::string_view help,
              stat::metrics::MetricType type) override;
  void Series(std::span<const stat::metrics::Label> labels, double value) override;
  void Series(std::span<const stat::metrics::Label> labels, std::uint64_t value) override;
  /// A summary's or histogram's part: the series "<family><suffix>" ("_sum", "_count",
  /// "_bucket"), as a scrape of the text exposition stores it.
  void SuffixedSeries(std::string_view suffix, std::span<const stat::metrics::Label> labels,
                      double value) override;
  using MetricSink::Series;
  bool HasFamily(std::string_view name) const override;

  /// The series written so far, in the order they came; the sink is empty afterwards, and ready
  /// for the next sampling.
  std::vector<SeriesValue> Take();
  /// The label sets kept for the next sampling.
  std::size_t labels_kept() const { return known_.size(); }
  /// The series left out because a receiver would refuse their labels.
  std::size_t refused_labels() const { return refused_labels_; }

 private:
  void Add(std::string_view suffix, std::span<const stat::metrics::Label> labels, double value);
  // The Labels of a series, made now, or kept from a sampling before; none when refused.
  const Labels* LabelsOf(std::string_view suffix, std::span<const stat::metrics::Label> labels);

  struct Known {
    Labels labels;
    std::uint64_t round = 0;  // the last sampling that wrote the series
  };

  std::vector<Label> pushed_;
  std::string family_;
  bool open_ = false;  // a family is current and its name was not started before
  std::unordered_set<std::string> started_;
  std::vector<SeriesValue> values_;
  std::size_t refused_labels_ = 0;
  // By the series' name and its own labels, each part preceded by its length.
  std::unordered_map<std::string, Known> known_;
  std::string key_;  // the key being looked up, kept for its room
  std::uint64_t round_ = 1;
  std::size_t known_this_round_ = 0;
};

}  // namespace orbisk::remote_write
