// What one scrape hands its sink, kept with copies of its texts so that it can be replayed into
// another sink: the encoders are measured without the collectors' reading.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "stat/metrics/sink.hpp"

namespace orbisk::bench {

// Each call on the sink appends one entry to `calls`. A series belongs to the family recorded
// before it by position alone, so the order of the entries must not change.
class ScrapeRecorder final : public stat::metrics::MetricSink {
 public:
  struct FamilyCall {
    std::string name, help;
    stat::metrics::MetricType type;
  };
  struct SeriesCall {
    std::string suffix;  // SuffixedSeries only
    bool suffixed = false;
    std::vector<std::pair<std::string, std::string>> labels;
    // Keeps the two number types apart: 9007199254740993 (2^53 + 1) stored as a double would come
    // back as 9007199254740992.
    std::variant<double, std::uint64_t> value;
  };
  std::vector<std::variant<FamilyCall, SeriesCall>> calls;

  void Family(std::string_view name, std::string_view help,
              stat::metrics::MetricType type) override {
    calls.emplace_back(FamilyCall{std::string(name), std::string(help), type});
  }
  void Series(std::span<const stat::metrics::Label> labels, double value) override {
    Add({}, false, labels, value);
  }
  void Series(std::span<const stat::metrics::Label> labels, std::uint64_t value) override {
    Add({}, false, labels, value);
  }
  void SuffixedSeries(std::string_view suffix, std::span<const stat::metrics::Label> labels,
                      double value) override {
    Add(suffix, true, labels, value);
  }
  // Answers false for every name, even one already in `calls`.
  bool HasFamily(std::string_view) const override { return false; }
  using MetricSink::Series;

  /// Hands every recorded call to `sink`, in order.
  void Replay(stat::metrics::MetricSink& sink) const {
    // One vector serves all series; it is cleared for each, so labels never carry over from the
    // one before.
    std::vector<stat::metrics::Label> labels;
    for (const auto& call : calls) {
      if (const auto* f = std::get_if<FamilyCall>(&call)) {
        sink.Family(f->name, f->help, f->type);
        continue;
      }
      const auto& s = std::get<SeriesCall>(call);
      labels.clear();
      for (const auto& [name, value] : s.labels) labels.push_back({name, value});
      if (s.suffixed) {
        // The get cannot throw for recorded calls: SuffixedSeries is the one method that sets
        // `suffixed`, and it takes a double.
        sink.SuffixedSeries(s.suffix, labels, std::get<double>(s.value));
      } else {
        // The lambda receives the stored type, so overload resolution picks the same Series that
        // was called when recording.
        std::visit([&](auto v) { sink.Series(labels, v); }, s.value);
      }
    }
  }

 private:
  // The flag, not an empty suffix, tells the two kinds of call apart, so a SuffixedSeries call
  // with an empty suffix is still replayed as one.
  void Add(std::string_view suffix, bool suffixed, std::span<const stat::metrics::Label> labels,
           std::variant<double, std::uint64_t> value) {
    SeriesCall call;
    call.suffix = std::string(suffix);
    call.suffixed = suffixed;
    for (const stat::metrics::Label& l : labels) call.labels.emplace_back(l.name, l.value);
    call.value = value;
    calls.emplace_back(std::move(call));
  }
};

}  // namespace orbisk::bench
