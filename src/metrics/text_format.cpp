#include "metrics/text_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.hpp"
#include "http/json.hpp"

namespace orbisk::metrics {
namespace {

// Whether a double quote is escaped: in label values, not in help texts.
enum class Quotes { kKept, kEscaped };

// Whether a byte needs more than a copy: an escape, or a check of its UTF-8 sequence.
constexpr bool NeedsCare(char c, Quotes quotes) {
  return c == '\\' || c == '\n' || (c == '"' && quotes == Quotes::kEscaped) ||
         static_cast<unsigned char>(c) >= 0x80;
}

void AppendEscaped(std::string& out, std::string_view text, Quotes quotes) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Most texts (names of devices, mount points) need no escape: copied in runs.
    std::size_t run = i;
    while (run < text.size() && !NeedsCare(text[run], quotes)) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\\"";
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

// A hash of a few dozen bytes, eight at a time: cheaper than the library's for the short texts
// of series, and its last mix spreads the bits over the low ones the table's mask keeps.
std::size_t HashText(std::string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ text.size();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    h = (h ^ word) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;  // byte by byte: a memcpy of a variable size would be a call
  for (; i < text.size(); ++i) tail = (tail << 8) | static_cast<unsigned char>(text[i]);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53u;
  h ^= h >> 29;
  h *= 0xFF51AFD7ED558CCDu;
  return static_cast<std::size_t>(h ^ (h >> 32));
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
  help_.assign(help);
  type_ = type;
  header_done_ = false;
  series_.Clear();
  open_ = !started_.Contains(names_, name);
  if (!open_) return;
  name_offset_ = names_.size();
  name_size_ = name.size();
  names_ += name;
  started_.Insert(names_, name_offset_, name_size_);
}

bool TextWriter::HasFamily(std::string_view name) const { return started_.Contains(names_, name); }

void TextWriter::WriteHeader() {
  const std::string_view name = Name();
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  AppendHelpText(out_, help_);
  out_ += "\n# TYPE ";
  out_ += name;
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

bool TextWriter::BeginSeries(std::string_view suffix, std::span<const Label> labels) {
  if (!open_) return false;
  if (!header_done_) WriteHeader();
  const std::size_t start = out_.size();
  out_ += Name();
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
  if (!series_.Insert(out_, start, out_.size() - start, name_size_)) {
    out_.resize(start);
    return false;
  }
  out_ += ' ';
  return true;
}

bool TextWriter::TextSet::Insert(std::string_view base, std::size_t offset, std::size_t size,
                                 std::size_t shared) {
  if (2 * (count_ + 1) > slots_.size()) {
    slots_.swap(spare_);
    slots_.assign(std::max<std::size_t>(16, 2 * spare_.size()), Slot{});
    count_ = 0;
    for (const Slot& s : spare_) {
      if (s.size != kFree) Place(s);
    }
  }
  const std::string_view text = base.substr(offset, size);
  const std::size_t hash = HashText(text.substr(shared));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.size == kFree) break;
    if (s.hash == hash && base.substr(s.offset, s.size) == text) return false;
  }
  Place({hash, offset, size});
  return true;
}

bool TextWriter::TextSet::Contains(std::string_view base, std::string_view text) const {
  if (slots_.empty()) return false;
  const std::size_t hash = HashText(text);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.size == kFree) return false;
    if (s.hash == hash && base.substr(s.offset, s.size) == text) return true;
  }
}

void TextWriter::TextSet::Clear() {
  slots_.clear();
  count_ = 0;
}

void TextWriter::TextSet::Place(const Slot& slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (slots_[i].size != kFree) i = (i + 1) & mask;
  slots_[i] = slot;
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
