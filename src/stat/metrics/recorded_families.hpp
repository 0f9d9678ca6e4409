#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stat/metrics/sink.hpp"

namespace orbisk::stat::metrics {

/// A sink that keeps what is written to it, to be written again into another sink later: the
/// families of a collector that runs on a helper thread under a time limit go here first, and
/// into the scrape's sink only when the collector ended in time, so that an abandoned one can
/// never write into a scrape that has moved on.
class RecordedFamilies final : public MetricSink {
 public:
  void Family(std::string_view name, std::string_view help, MetricType type) override;
  void Series(std::span<const Label> labels, double value) override;
  void Series(std::span<const Label> labels, std::uint64_t value) override;
  void SuffixedSeries(std::string_view suffix, std::span<const Label> labels,
                      double value) override;
  using MetricSink::Series;
  /// The families recorded so far.
  bool HasFamily(std::string_view name) const override;

  /// Writes every family and series, in the order they came, into `sink`.
  void ReplayInto(MetricSink& sink) const;

 private:
  struct Text {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Recorded {
    Text name, help;
    MetricType type = MetricType::kGauge;
    std::size_t series_end = 0;  // one past its last series in series_
  };
  struct OneSeries {
    Text suffix;
    std::size_t first_label = 0;  // in labels_, a name and a value per label
    std::size_t label_count = 0;
    bool integer = false;
    double real = 0;
    std::uint64_t whole = 0;
  };

  Text Store(std::string_view text);
  std::string_view View(Text text) const { return {text_.data() + text.offset, text.size}; }
  OneSeries& Add(std::string_view suffix, std::span<const Label> labels);

  std::string text_;  // every name, help, label and suffix, one after the other
  std::vector<Recorded> families_;
  std::vector<OneSeries> series_;
  std::vector<Text> labels_;
};

}  // namespace orbisk::stat::metrics
