/*
 * Collects the metric families of one sampling as label sets with values. Family sets the current
 * name and decides whether the series that follow count; these go through Add, which gets their
 * Labels from LabelsOf and stores the value. LabelsOf keeps label sets between samplings under a
 * key of raw names and values. Take ends the sampling: it hands over the values, forgets label
 * sets that were not used and starts a new round.
 */
#include "remote_write/series_sink.hpp"

#include <algorithm>
#include <utility>

namespace orbisk::remote_write {

SeriesSink::SeriesSink(std::vector<Label> pushed_labels) {
  for (Label& label : pushed_labels) {
    // An empty value is dropped here so that its name does not force a collector's label of the
    // same name to become "exported_".
    if (!label.value.empty()) pushed_.push_back(std::move(label));
  }
}

void SeriesSink::Family(std::string_view name, std::string_view, stat::metrics::MetricType) {
  family_ = std::string(name);
  // For a name already started in this sampling, insert reports false, and the series that follow
  // are ignored until another Family call.
  open_ = started_.insert(family_).second;
}

bool SeriesSink::HasFamily(std::string_view name) const {
  return started_.count(std::string(name)) > 0;
}

void SeriesSink::Series(std::span<const stat::metrics::Label> labels, std::uint64_t value) {
  // A double holds whole numbers exactly up to 2^53; larger values are rounded.
  Series(labels, static_cast<double>(value));
}

void SeriesSink::Series(std::span<const stat::metrics::Label> labels, double value) {
  if (open_) Add({}, labels, value);
}

void SeriesSink::SuffixedSeries(std::string_view suffix,
                                std::span<const stat::metrics::Label> labels, double value) {
  if (open_) Add(suffix, labels, value);
}

namespace {

void AppendPart(std::string& key, std::string_view part) {
  // The length in front keeps the parts apart: "ab" with "c" and "a" with "bc" give different
  // keys. Its bytes are in the machine's own order, which is enough for a key used only in memory.
  const auto size = static_cast<std::uint32_t>(part.size());
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(part);
}

}  // namespace

const Labels* SeriesSink::LabelsOf(std::string_view suffix,
                                   std::span<const stat::metrics::Label> labels) {
  // The pushed labels are left out of the key, since they are the same for every series of this
  // sink.
  key_.clear();
  AppendPart(key_, family_);
  AppendPart(key_, suffix);
  for (const stat::metrics::Label& label : labels) {
    AppendPart(key_, label.name);
    AppendPart(key_, label.value);
  }
  if (auto it = known_.find(key_); it != known_.end()) {
    // Counts each kept series once per round, however often it is written, so that Take can
    // compare the count with the size of known_.
    if (it->second.round != round_) {
      it->second.round = round_;
      ++known_this_round_;
    }
    return &it->second.labels;
  }

  std::vector<Label> all;
  all.reserve(labels.size() + pushed_.size() + 1);
  all.push_back({std::string(Labels::kMetricName), family_ + std::string(suffix)});
  for (const stat::metrics::Label& label : labels) {
    // Without the new name, Labels::Make would refuse the series for a name given twice. With a
    // pushed job="a", a series' own job="b" becomes exported_job="b" beside job="a".
    const bool taken = std::any_of(pushed_.begin(), pushed_.end(),
                                   [&](const Label& p) { return p.name == label.name; });
    all.push_back({taken ? "exported_" + std::string(label.name) : std::string(label.name),
                   std::string(label.value)});
  }
  all.insert(all.end(), pushed_.begin(), pushed_.end());
  Result<Labels> made = Labels::Make(std::move(all));
  // A refusal is not remembered, so such a series is built, refused and counted again each time it
  // is written.
  if (made.err) return nullptr;
  ++known_this_round_;
  return &known_.insert_or_assign(key_, Known{std::move(made.value), round_}).first->second.labels;
}

void SeriesSink::Add(std::string_view suffix, std::span<const stat::metrics::Label> labels,
                     double value) {
  const Labels* made = LabelsOf(suffix, labels);
  if (made == nullptr) {
    ++refused_labels_;
    return;
  }
  // A series repeated within its family is left out by the queue, which keeps the first.
  values_.push_back({*made, value});
}

std::vector<SeriesValue> SeriesSink::Take() {
  std::vector<SeriesValue> out = std::move(values_);
  // A moved-from vector is only promised to be valid, so it is cleared before use. The reserve
  // then makes room for as many values as this sampling had.
  values_.clear();
  values_.reserve(out.size());
  started_.clear();
  open_ = false;
  // The series this sampling did not write are forgotten.
  if (known_.size() > known_this_round_) {
    // When the two counts are equal, every kept series was written and this scan is skipped.
    std::erase_if(known_, [this](const auto& entry) { return entry.second.round != round_; });
  }
  // Moved on only after the erase above, which compares against the round just ended.
  ++round_;
  known_this_round_ = 0;
  return out;
}

}  // namespace orbisk::remote_write
