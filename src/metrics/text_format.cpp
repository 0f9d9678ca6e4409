#include "metrics/text_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "base/utf8.hpp"
#include "http/json.hpp"

namespace orbisk::metrics {
namespace {

// Whether a double quote is escaped: in label values, not in help texts.
enum class Quotes { kKept, kEscaped };

void AppendEscaped(std::string& out, std::string_view text, Quotes quotes) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '"' && quotes == Quotes::kEscaped) {
        out += "\\\"";
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    if (d.valid) {
      out.append(text, i, d.width);
    } else {
      out += "\xEF\xBF\xBD";  // one U+FFFD per invalid byte
    }
    i += d.width;
  }
}

}  // namespace

void AppendHelpText(std::string& out, std::string_view text) {
  AppendEscaped(out, text, Quotes::kKept);
}

void AppendLabelValue(std::string& out, std::string_view text) {
  AppendEscaped(out, text, Quotes::kEscaped);
}

void AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    http::json::AppendDouble(out, value);  // the same shortest digits the status document uses
  }
}

void TextWriter::Family(std::string_view name, std::string_view help, MetricType type) {
  name_.assign(name);
  help_.assign(help);
  type_ = type;
  header_done_ = false;
  slots_.assign(slots_.size(), Written{});
  count_ = 0;
  open_ = started_.emplace(name).second;
}

bool TextWriter::HasFamily(std::string_view name) const { return started_.contains(name); }

bool TextWriter::BeginSeries(std::string_view suffix, std::span<const Label> labels) {
  if (!open_) return false;
  if (!header_done_) {
    out_ += "# HELP ";
    out_ += name_;
    out_ += ' ';
    AppendHelpText(out_, help_);
    out_ += "\n# TYPE ";
    out_ += name_;
    switch (type_) {
      case MetricType::kCounter:
        out_ += " counter\n";
        break;
      case MetricType::kGauge:
        out_ += " gauge\n";
        break;
      case MetricType::kUntyped:
        out_ += " untyped\n";
        break;
      case MetricType::kSummary:
        out_ += " summary\n";
        break;
      case MetricType::kHistogram:
        out_ += " histogram\n";
        break;
    }
    header_done_ = true;
  }
  const std::size_t start = out_.size();
  out_ += name_;
  out_ += suffix;
  if (!labels.empty()) {
    out_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out_ += ',';
      out_ += labels[i].name;
      out_ += "=\"";
      AppendLabelValue(out_, labels[i].value);
      out_ += '"';
    }
    out_ += '}';
  }
  // Equal texts are one series to the reader, whatever bytes they were escaped from.
  const std::string_view written(out_.data() + start, out_.size() - start);
  if (!Remember(written, start)) {
    out_.resize(start);
    return false;
  }
  out_ += ' ';
  return true;
}

bool TextWriter::Remember(std::string_view written, std::size_t offset) {
  // Open addressing with linear probing, kept at most half full: one probe or two per series,
  // so a family of many series costs linear time.
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<Written> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    count_ = 0;
    for (const Written& w : old) {
      if (w.size != 0) Place(w);
    }
  }
  const std::size_t hash = std::hash<std::string_view>{}(written);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Written& w = slots_[i];
    if (w.size == 0) break;
    if (w.hash == hash && std::string_view(out_.data() + w.offset, w.size) == written) {
      return false;
    }
  }
  Place({hash, offset, written.size()});
  return true;
}

void TextWriter::Place(const Written& w) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = w.hash & mask;
  while (slots_[i].size != 0) i = (i + 1) & mask;
  slots_[i] = w;
  ++count_;
}

void TextWriter::Series(std::span<const Label> labels, double value) {
  SuffixedSeries({}, labels, value);
}

void TextWriter::SuffixedSeries(std::string_view suffix, std::span<const Label> labels,
                                double value) {
  if (!BeginSeries(suffix, labels)) return;
  AppendValue(out_, value);
  out_ += '\n';
}

void TextWriter::Series(std::span<const Label> labels, std::uint64_t value) {
  if (!BeginSeries({}, labels)) return;
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  out_ += '\n';
}

void AppendScrapeDuration(std::string& out, double seconds) {
  TextWriter w(out);
  w.Family("orbisk_scrape_duration_seconds",
           "How long the agent took to sample the machine and write this answer.",
           MetricType::kGauge);
  w.Series({}, seconds);
}

}  // namespace orbisk::metrics
