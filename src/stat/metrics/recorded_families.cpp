/*
 * Records the calls made to a metric sink and replays them later, in the same order, into another
 * sink. All text is copied into one buffer, so the caller's strings need not outlive a call. Each
 * family stores where its series end, which is how the replay assigns them.
 */
#include "stat/metrics/recorded_families.hpp"

#include <algorithm>

namespace orbisk::stat::metrics {

RecordedFamilies::Text RecordedFamilies::Store(std::string_view text) {
  // An offset and a length, not a view: text_ may move when it grows.
  const Text stored{text_.size(), text.size()};
  text_.append(text);
  return stored;
}

void RecordedFamilies::Family(std::string_view name, std::string_view help, MetricType type) {
  // The end starts at the current count, so a family without series replays as just its header.
  families_.push_back({Store(name), Store(help), type, series_.size()});
}

// Needs an open family, which callers check first. The reference holds only until the next Add.
RecordedFamilies::OneSeries& RecordedFamilies::Add(std::string_view suffix,
                                                   std::span<const Label> labels) {
  OneSeries s;
  s.suffix = Store(suffix);
  s.first_label = labels_.size();
  s.label_count = labels.size();
  for (const Label& l : labels) {
    // Two entries for each label, name then value; ReplayInto relies on this layout.
    labels_.push_back(Store(l.name));
    labels_.push_back(Store(l.value));
  }
  series_.push_back(s);
  families_.back().series_end = series_.size();
  return series_.back();
}

void RecordedFamilies::Series(std::span<const Label> labels, double value) {
  SuffixedSeries({}, labels, value);
}

void RecordedFamilies::SuffixedSeries(std::string_view suffix, std::span<const Label> labels,
                                      double value) {
  if (families_.empty()) return;  // as a writer, nothing before the first family
  Add(suffix, labels).real = value;
}

void RecordedFamilies::Series(std::span<const Label> labels, std::uint64_t value) {
  if (families_.empty()) return;
  OneSeries& s = Add({}, labels);
  s.integer = true;
  s.whole = value;
}

bool RecordedFamilies::HasFamily(std::string_view name) const {
  return std::any_of(families_.begin(), families_.end(),
                     [&](const Recorded& f) { return View(f.name) == name; });
}

void RecordedFamilies::ReplayInto(MetricSink& sink) const {
  std::vector<Label> labels;
  // Runs on across families: with ends 2 and 5, the first gets series 0 and 1, the second 2 to 4.
  std::size_t next = 0;
  for (const Recorded& f : families_) {
    sink.Family(View(f.name), View(f.help), f.type);
    for (; next < f.series_end; ++next) {
      const OneSeries& s = series_[next];
      labels.clear();
      for (std::size_t i = 0; i < s.label_count; ++i) {
        labels.push_back(
            {View(labels_[s.first_label + 2 * i]), View(labels_[s.first_label + 2 * i + 1])});
      }
      if (s.integer) {
        // Integers stay integers, so large counts lose no digits.
        sink.Series(labels, s.whole);
      } else {
        sink.SuffixedSeries(View(s.suffix), labels, s.real);
      }
    }
  }
}

}  // namespace orbisk::stat::metrics
