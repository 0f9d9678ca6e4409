#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stat/metrics/sink.hpp"

namespace orbisk::metrics {

using stat::metrics::Label;
using stat::metrics::MetricSink;
using stat::metrics::MetricType;

}  // namespace orbisk::metrics

namespace orbisk::metrics {

/// The media type of what TextWriter writes: the text exposition format, version 0.0.4.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

/// Writes metric families in the text exposition format:
/// - "# HELP" and "# TYPE" once per family, right before its first series, so a family without
///   series leaves no line at all;
/// - label values with backslash, double quote and line feed escaped, and every byte that is not
///   valid UTF-8 replaced by U+FFFD, which the format requires;
/// - values as shortest round-trip decimals, "+Inf", "-Inf" or "NaN"; integers exactly;
/// - never a duplicate: a series whose labels equal an earlier series of its family is dropped,
///   and so is every series of a family name that was started before (the format wants each
///   family's lines together).
/// Family names and label names are not checked: they come from code, not from outside.
class TextWriter final : public MetricSink {
 public:
  /// Appends to `out`, which must outlive the writer and not be changed by others meanwhile.
  explicit TextWriter(std::string& out) : out_(out) {}

  /// Starts the family that the following series belong to.
  void Family(std::string_view name, std::string_view help, MetricType type) override;

  /// One series of the current family. Ignored before the first Family.
  void Series(std::span<const Label> labels, double value) override;
  void Series(std::span<const Label> labels, std::uint64_t value) override;
  void SuffixedSeries(std::string_view suffix, std::span<const Label> labels,
                      double value) override;
  using MetricSink::Series;

  bool HasFamily(std::string_view name) const override;

 private:
  // A set of texts kept by their place in a string the owner passes in (the series' texts in
  // out_, the family names in names_): open addressing with linear probing, at most half full,
  // so one probe or two per lookup; emptied in constant time, and no allocation once grown.
  class TextSet {
   public:
    // Adds the text at `offset` of `base`; false when an equal text is in already. Its first
    // `shared` bytes are the same in every text of the set (a family's name): not hashed.
    bool Insert(std::string_view base, std::size_t offset, std::size_t size,
                std::size_t shared = 0);
    bool Contains(std::string_view base, std::string_view text) const;
    void Clear();

   private:
    static constexpr std::size_t kFree = std::string_view::npos;
    struct Slot {
      std::size_t hash = 0;
      std::size_t offset = 0;
      std::size_t size = kFree;
    };
    void Place(const Slot& slot);
    std::vector<Slot> slots_, spare_;  // spare_: the old table while growing, kept for reuse
    std::size_t count_ = 0;
  };

  // Writes the name and labels of a new series and returns true, or returns false (writing
  // nothing) when the series is a duplicate or there is no family to write to.
  bool BeginSeries(std::string_view suffix, std::span<const Label> labels);
  void WriteHeader();

  std::string& out_;
  std::string_view Name() const { return {names_.data() + name_offset_, name_size_}; }

  std::size_t name_offset_ = 0, name_size_ = 0;  // the current family's name, in names_
  std::string help_;
  MetricType type_ = MetricType::kGauge;
  bool open_ = false;         // a family is current and its name was not used before
  bool header_done_ = false;  // its HELP and TYPE lines are out
  TextSet series_;            // the current family's series
  std::string names_;         // every family name started so far, one after the other
  TextSet started_;           // those names
};

/// Appends a help text as the format wants it: backslash and line feed escaped, invalid UTF-8
/// replaced by U+FFFD.
void AppendHelpText(std::string& out, std::string_view text);

/// Appends a label value as the format wants it: as a help text, and the double quote escaped
/// too.
void AppendLabelValue(std::string& out, std::string_view text);

/// Appends a sample value: shortest round-trip digits, or "+Inf", "-Inf", "NaN".
void AppendValue(std::string& out, double value);

/// Appends orbisk_scrape_duration_seconds: how long the scrape took until its answer was ready.
void AppendScrapeDuration(std::string& out, double seconds);

}  // namespace orbisk::metrics
