#include "remote_write/series_sink.hpp"

#include <algorithm>
#include <utility>

namespace orbisk::remote_write {

SeriesSink::SeriesSink(std::vector<Label> pushed_labels) {
  for (Label& label : pushed_labels) {
    if (!label.value.empty()) pushed_.push_back(std::move(label));
  }
}

void SeriesSink::Family(std::string_view name, std::string_view, stat::metrics::MetricType) {
  family_ = std::string(name);
  open_ = started_.insert(family_).second;
}

bool SeriesSink::HasFamily(std::string_view name) const {
  return started_.count(std::string(name)) > 0;
}

void SeriesSink::Series(std::span<const stat::metrics::Label> labels, std::uint64_t value) {
  Series(labels, static_cast<double>(value));
}

void SeriesSink::Series(std::span<const stat::metrics::Label> labels, double value) {
  if (open_) Add(family_, labels, value);
}

void SeriesSink::SuffixedSeries(std::string_view suffix,
                                std::span<const stat::metrics::Label> labels, double value) {
  if (open_) Add(family_ + std::string(suffix), labels, value);
}

void SeriesSink::Add(std::string name, std::span<const stat::metrics::Label> labels, double value) {
  std::vector<Label> all;
  all.reserve(labels.size() + pushed_.size() + 1);
  all.push_back({std::string(Labels::kMetricName), std::move(name)});
  for (const stat::metrics::Label& label : labels) {
    const bool taken = std::any_of(pushed_.begin(), pushed_.end(),
                                   [&](const Label& p) { return p.name == label.name; });
    all.push_back({taken ? "exported_" + std::string(label.name) : std::string(label.name),
                   std::string(label.value)});
  }
  all.insert(all.end(), pushed_.begin(), pushed_.end());
  Result<Labels> made = Labels::Make(std::move(all));
  if (made.err) {
    ++refused_labels_;
    return;
  }
  // A series repeated within its family is left out by the queue, which keeps the first.
  values_.push_back({std::move(made.value), value});
}

std::vector<SeriesValue> SeriesSink::Take() {
  std::vector<SeriesValue> out = std::move(values_);
  values_.clear();
  started_.clear();
  open_ = false;
  return out;
}

}  // namespace orbisk::remote_write
