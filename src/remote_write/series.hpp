#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orbisk::remote_write {

/// One label of a series, as pushed.
struct Label {
  std::string name;
  std::string value;

  friend bool operator==(const Label&, const Label&) = default;
};

/// The labels of one series in the form a receiver accepts: sorted by name, the metric name as
/// the label "__name__", every name valid, no name twice, no empty value, every value valid
/// UTF-8. Only Labels::Make builds one, so a Labels value always holds these.
///
/// A Labels value is immutable and shares its items: copies (into the queue, into each request's
/// batch) cost a reference, and may be handed between threads.
class Labels {
 public:
  /// The label name of the metric name.
  static constexpr std::string_view kMetricName = "__name__";

  /// Checks and sorts `labels`:
  /// - a label with an empty value is left out (a receiver treats it as absent);
  /// - bytes of a value that are not valid UTF-8 become U+FFFD, as the text exposition writes
  ///   them, so that both ways of reading the agent name a series alike;
  /// - an invalid label name, a name given twice, or a missing or invalid metric name is an
  ///   error, since a receiver refuses the whole request that holds such a series.
  static Result<Labels> Make(std::vector<Label> labels);

  /// None for a default-made value, which no Make returns.
  const std::vector<Label>& items() const;
  /// The value of "__name__".
  std::string_view metric_name() const;
  /// A hash of the items, computed once by Make.
  std::size_t hash() const { return data_ ? data_->hash : 0; }
  /// The items as the labels field of a protobuf TimeSeries (field 1, repeated Label), encoded
  /// once by Make: every request that carries the series copies these bytes.
  std::string_view encoded() const;

  friend bool operator==(const Labels& a, const Labels& b) {
    return a.data_ == b.data_ || (a.hash() == b.hash() && a.items() == b.items());
  }

 private:
  struct Data {
    std::vector<Label> items;
    std::size_t hash = 0;
    std::string encoded;
  };
  std::shared_ptr<const Data> data_;
};

/// Labels as the key of a hash table.
struct LabelsHash {
  std::size_t operator()(const Labels& labels) const { return labels.hash(); }
};

/// One value of a series at one time.
struct Sample {
  std::int64_t timestamp_ms = 0;  // milliseconds since the epoch
  double value = 0;
};

/// A series with its samples, oldest first, each timestamp later than the one before.
struct Series {
  Labels labels;
  std::vector<Sample> samples;
};

/// The value that tells a receiver a series has ended: a NaN with this bit pattern, unlike the
/// NaN a figure may have.
inline constexpr std::uint64_t kStaleMarkerBits = 0x7ff0000000000002ULL;
inline constexpr double kStaleMarker = std::bit_cast<double>(kStaleMarkerBits);

/// True when `value` is the stale marker (and not another NaN).
inline bool IsStaleMarker(double value) {
  return std::bit_cast<std::uint64_t>(value) == kStaleMarkerBits;
}

/// True for a label name: [a-zA-Z_][a-zA-Z0-9_]*.
bool IsValidLabelName(std::string_view name);
/// True for a metric name: [a-zA-Z_:][a-zA-Z0-9_:]*.
bool IsValidMetricName(std::string_view name);
/// `text` with every byte that does not belong to a valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace orbisk::remote_write
