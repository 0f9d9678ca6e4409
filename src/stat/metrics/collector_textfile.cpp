// Files that other programs write: the *.prom files of the textfile directory, each checked whole
// before anything of it is written, and what became of them.
#include <optional>
#include <string>
#include <vector>

#include "probes/textfile/textfile.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

namespace tf = probes::textfile;

// There is no default case, so a compiler that checks switches over enums can point out a kind
// added later. Until it is handled, such a kind ends up as untyped.
MetricType TypeOf(tf::MetricKind kind) {
  switch (kind) {
    case tf::MetricKind::kCounter:
      return MetricType::kCounter;
    case tf::MetricKind::kGauge:
      return MetricType::kGauge;
    case tf::MetricKind::kSummary:
      return MetricType::kSummary;
    case tf::MetricKind::kHistogram:
      return MetricType::kHistogram;
    case tf::MetricKind::kUntyped:
      break;
  }
  return MetricType::kUntyped;
}

std::string HelpOf(const tf::TextFamily& family) {
  if (!family.help().empty()) return family.help();
  std::string help = "Read from ";
  for (std::size_t i = 0; i < family.files().size(); ++i) {
    if (i > 0) help += ", ";
    help += family.files()[i];
  }
  return help;
}

void WriteFamily(const tf::TextFamily& family, MetricSink& w) {
  w.Family(family.name(), HelpOf(family), TypeOf(family.kind()));
  std::vector<Label> labels;
  for (const tf::TextFamily::Sample& s : family.samples()) {
    labels.clear();
    // The bound of a bucket or quantile goes last, where readers expect it.
    std::optional<Label> bound;
    for (const tf::TextLabel& l : family.labels(s)) {
      if (l.name == "le" || l.name == "quantile") {
        bound = Label{l.name, l.value};
      } else {
        labels.push_back({l.name, l.value});
      }
    }
    if (bound) labels.push_back(*bound);
    // The suffix goes separately because a histogram or summary has samples such as _sum and
    // _count under one family name. The labels le="0.5", path="/" arrive here as path, le.
    w.SuffixedSeries(tf::SuffixText(s.suffix), labels, s.value);
  }
}

}  // namespace

// Problems with the files are reported through node_textfile_scrape_error and not through the
// result, which is always true. With no directory configured, that family is the only one written,
// with the value 0.
bool Textfile(const ScrapeInput& in, MetricSink& w) {
  bool failed = false;
  if (!in.textfile_dir().empty()) {
    const tf::Textfiles files = tf::ReadTextfiles(in.textfile_dir(), [&w](std::string_view name) {
      // Tells the reader which names a file may not use: those already written, those IsLateFamily
      // knows of, and this collector's own prefix. The prefix needs its own test because the
      // node_textfile_ families are written further down, when HasFamily cannot know them yet.
      return w.HasFamily(name) || IsLateFamily(name) || name.starts_with("node_textfile_");
    });
    for (const tf::TextFamily& family : files.families) WriteFamily(family, w);
    w.Family("node_textfile_mtime_seconds",
             "When the file of the textfile directory was last changed, in seconds since the "
             "epoch.",
             MetricType::kGauge);
    for (const tf::TextfileMtime& m : files.mtimes) {
      w.Series({{"file", m.file}}, static_cast<double>(m.seconds));
    }
    // One error is enough to set the flag; the families that were accepted have still been written
    // above.
    failed = !files.errors.empty();
  }
  w.Family("node_textfile_scrape_error",
           "1 when a file of the textfile directory, or the directory, could not be read or was "
           "left out for an error in it.",
           MetricType::kGauge);
  w.Series({}, std::uint64_t{failed ? 1u : 0u});
  return true;
}

}  // namespace orbisk::stat::metrics::collectors
