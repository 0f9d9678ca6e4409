#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// Files of metrics that other programs write (the text exposition format, version 0.0.4), as the
// host exporter's textfile collector reads them: each file checked whole before anything of it
// is used.
namespace orbisk::probes::textfile {

enum class MetricKind { kCounter, kGauge, kUntyped, kSummary, kHistogram };

/// The TYPE word of a kind: "counter", "gauge", "untyped", "summary", "histogram".
std::string_view KindText(MetricKind kind);

/// How a sample's name extends its family's: "lat_sum" is kSum of the summary "lat", "h_bucket"
/// kBucket of the histogram "h"; every sample of a counter, gauge or untyped family, and a
/// summary's quantiles, are kNone.
enum class SampleSuffix : std::uint8_t { kNone, kSum, kCount, kBucket };

/// "", "_sum", "_count" or "_bucket".
std::string_view SuffixText(SampleSuffix suffix);

/// One label of a sample. The value is unescaped and valid UTF-8; it may hold a line feed, a
/// double quote or a backslash, which a writer must escape again.
struct TextLabel {
  std::string_view name;
  std::string_view value;
};

/// Text that stays where it is stored while its owner lives, moves or takes in another's: the
/// label names and values of a family, without an allocation per sample.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) = default;
  TextArena& operator=(TextArena&&) = default;

  std::string_view Store(std::string_view text);
  /// Takes the other's text; views into it stay valid.
  void Adopt(TextArena&& other);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;  // the last one is filled
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

/// One metric family: its name, HELP text (empty when no file gave one), kind and samples.
class TextFamily {
 public:
  struct Sample {
    SampleSuffix suffix = SampleSuffix::kNone;
    std::uint32_t first_label = 0;
    std::uint32_t label_count = 0;
    double value = 0;
  };

  TextFamily(std::string name, MetricKind kind) : name_(std::move(name)), kind_(kind) {}
  TextFamily(TextFamily&&) = default;
  TextFamily& operator=(TextFamily&&) = default;

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  MetricKind kind() const { return kind_; }
  /// The files it was read from, in the order they were read.
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<Sample>& samples() const { return samples_; }
  /// A sample's labels, in name order (le and quantile among them).
  std::span<const TextLabel> labels(const Sample& sample) const {
    return {labels_.data() + sample.first_label, sample.label_count};
  }
  /// A sample's full name: the family's name and the suffix.
  std::string SampleName(const Sample& sample) const;

  void set_help(std::string help) { help_ = std::move(help); }
  void set_kind(MetricKind kind) { kind_ = kind; }
  void AddFile(std::string file) { files_.push_back(std::move(file)); }
  /// Adds a sample; its labels, which must have distinct names, are copied and put in order.
  void AddSample(SampleSuffix suffix, std::span<const TextLabel> labels, double value);
  /// Takes in the other's samples and files (for the same family of another file).
  void Absorb(TextFamily&& other);

 private:
  std::string name_;
  std::string help_;
  MetricKind kind_;
  std::vector<std::string> files_;
  std::vector<Sample> samples_;
  std::vector<TextLabel> labels_;
  TextArena arena_;
};

/// Parses the text of one file into its families, in name order, and checks it whole. Fails,
/// with the line and the reason, on anything the format does not allow or that would make a
/// wrong exposition:
/// - a line that is not a sample, a comment or blank; a last line without its line feed;
/// - a metric or label name that is not one (label names starting "__" are reserved); a label
///   twice in a sample; a label value with an escape other than \\, \" and \n, or that is not
///   valid UTF-8; the same for a HELP text (escapes \\ and \n);
/// - a value that is no number (decimal, "Inf" or "NaN" in any case), a timestamp (the figures
///   are the scrape's own), a blank after the value;
/// - a second HELP or TYPE line for a family, a TYPE line after its samples, a type other than
///   counter, gauge, untyped, summary and histogram;
/// - a sample that does not fit its family's type: a summary's quantile without a numeric
///   "quantile" label or its _sum or _count with one, a histogram's _bucket without a numeric
///   "le" label or its _sum or _count with one, a histogram sample without one of those suffixes;
///   a histogram series without a +Inf bucket and without a _count to make it from;
/// - the same series twice; two families whose samples take the same name (a summary "x" and
///   an untyped "x_count").
/// "le" and "quantile" values are written anew the way the exporter writes them ("0.50" is
/// "0.5", "inf" "+Inf"). A missing +Inf bucket is added with the series' _count. Families
/// without samples are left out.
Result<std::vector<TextFamily>> ParseTextfile(std::string_view text);

/// The names a family's samples take: its name for a counter, gauge or untyped family; also
/// name_sum and name_count for a summary; name_bucket, name_sum and name_count for a histogram.
std::vector<std::string> SampleNames(std::string_view name, MetricKind kind);

/// True for the names of the agent's own families, which no file may bring.
using TakenName = std::function<bool(std::string_view)>;

/// Adds the families of one more file (read from `file`) to those accepted so far (`accepted`,
/// in name order), or nothing of them. Fails, and leaves `accepted` as it was, when one of the
/// names the file's samples take is taken, or is taken by an accepted family of another name,
/// when a family has another type than the accepted one of its name, or when one of its series
/// is one of that family's. A family of the same type is merged, its first HELP text kept.
Error MergeTextfile(std::vector<TextFamily>& accepted, std::vector<TextFamily>& file,
                    std::string_view path, const TakenName& taken);

/// Files larger than this are left out unread: enough for the largest figures that collectors
/// write (thousands of series), and a bound on what a file written by mistake (a log ending in
/// ".prom") costs every scrape.
inline constexpr std::size_t kMaxTextfileBytes = std::size_t{4} << 20;

/// A file that was used, and its modification time in whole seconds.
struct TextfileMtime {
  std::string file;
  std::int64_t seconds = 0;
};

/// What a folder of files gives.
struct Textfiles {
  std::vector<TextFamily> families;   // the checked families of the good files, in name order
  std::vector<TextfileMtime> mtimes;  // the good files, in name order
  std::vector<std::string> errors;    // "path: reason" for each file left out, or the folder
};

/// Reads the files of `folder` whose names end in ".prom" (hidden ones too, links followed), in
/// name order; each is parsed, checked and merged (ParseTextfile, MergeTextfile), or left out
/// whole with an error: a file that cannot be read, that is no regular file, larger than
/// kMaxTextfileBytes, or that fails to parse or merge. Folders with such names are passed over,
/// and so is a file that is gone between the listing and the open (a writer that renames a new
/// file over the old one). A folder that cannot be listed, or is gone, gives its error: it was
/// named on purpose. File names are the folder joined with the name.
Textfiles ReadTextfiles(const std::string& folder, const TakenName& taken);

}  // namespace orbisk::probes::textfile
