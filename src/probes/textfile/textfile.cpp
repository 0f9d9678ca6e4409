// The families of the files and their merging across files.
#include "probes/textfile/textfile.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>

#include "base/ascii.hpp"
#include "probes/common/text.hpp"
#include "probes/textfile/detail.hpp"

namespace orbisk::probes::textfile {

std::string_view KindText(MetricKind kind) {
  switch (kind) {
    case MetricKind::kCounter:
      return "counter";
    case MetricKind::kGauge:
      return "gauge";
    case MetricKind::kSummary:
      return "summary";
    case MetricKind::kHistogram:
      return "histogram";
    case MetricKind::kUntyped:
      break;
  }
  // Reached for kUntyped, and for a value outside the enumerators.
  return "untyped";
}

std::string_view SuffixText(SampleSuffix suffix) {
  switch (suffix) {
    case SampleSuffix::kSum:
      return "_sum";
    case SampleSuffix::kCount:
      return "_count";
    case SampleSuffix::kBucket:
      return "_bucket";
    case SampleSuffix::kNone:
      break;
  }
  return "";
}

// The returned view points into the current chunk, whose bytes do not move when chunks_ grows,
// because the vector holds pointers to them. An empty text takes no room and gives an empty view.
std::string_view TextArena::Store(std::string_view text) {
  if (text.empty()) return {};
  // used_ and capacity_ describe the last chunk alone. Both start at 0, so the first text that is
  // not empty opens a chunk; later the unused tail of a chunk that is too short is given up.
  if (capacity_ - used_ < text.size()) {
    // Chunks grow with the family, so a small family costs little and a large one few chunks.
    const std::size_t next = std::clamp<std::size_t>(2 * capacity_, 256, 64 << 10);
    // A first text of 10 bytes gets a chunk of 256, the next chunk has 512. A text longer than the
    // computed size gets a chunk of exactly its own length.
    capacity_ = std::max(next, text.size());
    chunks_.push_back(std::make_unique<char[]>(capacity_));
    used_ = 0;
  }
  char* at = chunks_.back().get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

// Only the chunk pointers change hands, so no text is copied. used_ and capacity_ go on describing
// this arena's own last chunk, which is why the order of the chunks matters.
void TextArena::Adopt(TextArena&& other) {
  // The filled chunk stays last; the other's go before it.
  chunks_.insert(chunks_.begin(), std::make_move_iterator(other.chunks_.begin()),
                 std::make_move_iterator(other.chunks_.end()));
  other.chunks_.clear();
  // With both at 0 the other's next Store opens a new chunk instead of writing through the back of
  // an empty vector.
  other.used_ = other.capacity_ = 0;
}

std::string TextFamily::SampleName(const Sample& sample) const {
  std::string out = name_;
  out += SuffixText(sample.suffix);
  return out;
}

// The labels of all samples share one flat array, and a sample refers to its own by first index
// and count. Indexes, unlike pointers, survive the array's growth.
void TextFamily::AddSample(SampleSuffix suffix, std::span<const TextLabel> labels, double value) {
  const auto first = static_cast<std::uint32_t>(labels_.size());
  for (const TextLabel& l : labels)
    labels_.push_back({arena_.Store(l.name), arena_.Store(l.value)});
  // Sorts just the labels added here. SameSeries and SeriesHash go through labels by position, so
  // {b="2",a="1"} and {a="1",b="2"} count as one series only because of this order.
  std::sort(labels_.begin() + first, labels_.end(),
            [](const TextLabel& a, const TextLabel& b) { return a.name < b.name; });
  samples_.push_back({suffix, first, static_cast<std::uint32_t>(labels.size()), value});
}

// Does not look for repeated series or compare kinds; MergeTextfile does both before it calls
// this.
void TextFamily::Absorb(TextFamily&& other) {
  const auto shift = static_cast<std::uint32_t>(labels_.size());
  labels_.insert(labels_.end(), other.labels_.begin(), other.labels_.end());
  for (Sample s : other.samples_) {
    // The other's labels now follow this family's: with 5 labels here, a sample whose labels began
    // at 2 finds them at 7.
    s.first_label += shift;
    samples_.push_back(s);
  }
  // The label entries copied above are views into the other's arena, so its chunks must move here
  // or the views would dangle once the other is destroyed.
  arena_.Adopt(std::move(other.arena_));
  for (std::string& f : other.files_) files_.push_back(std::move(f));
  if (help_.empty()) help_ = std::move(other.help_);
  other.samples_.clear();
  other.labels_.clear();
  other.files_.clear();
}

std::vector<std::string> SampleNames(std::string_view name, MetricKind kind) {
  std::vector<std::string> out;
  const std::string base(name);
  if (kind != MetricKind::kHistogram) out.push_back(base);
  if (kind == MetricKind::kHistogram) out.push_back(base + "_bucket");
  if (kind == MetricKind::kSummary || kind == MetricKind::kHistogram) {
    out.push_back(base + "_sum");
    out.push_back(base + "_count");
  }
  return out;
}

namespace detail {
namespace {

// Values of the samples play no part: the same suffix and labels with another value is still the
// same series. The family names are not compared either, so callers pass families of one name.
bool SameSeries(const TextFamily& a, const TextFamily::Sample& x, const TextFamily& b,
                const TextFamily::Sample& y) {
  if (x.suffix != y.suffix || x.label_count != y.label_count) return false;
  const auto lx = a.labels(x);
  const auto ly = b.labels(y);
  for (std::size_t i = 0; i < lx.size(); ++i) {
    if (lx[i].name != ly[i].name || lx[i].value != ly[i].value) return false;
  }
  return true;
}

// Equal series give equal hashes, as suffix and sorted labels are mixed in the same order. The
// reverse does not hold, so a match still needs SameSeries. The multiplications wrap around, which
// is defined for unsigned numbers.
std::size_t SeriesHash(const TextFamily& family, const TextFamily::Sample& sample) {
  std::size_t h = static_cast<std::size_t>(sample.suffix) * 0x9E3779B97F4A7C15ull;
  const std::hash<std::string_view> hash;
  for (const TextLabel& l : family.labels(sample)) {
    h = (h ^ hash(l.name)) * 0x100000001B3ull;
    h = (h ^ hash(l.value)) * 0x100000001B3ull;
  }
  return h;
}

}  // namespace

std::optional<std::uint32_t> RepeatedSeries(const TextFamily& earlier, const TextFamily* later) {
  // Sorted by hash, equal series lie side by side; only equal hashes are compared.
  struct Entry {
    std::size_t hash;
    bool later;
    std::uint32_t index;
  };
  std::vector<Entry> entries;
  auto add = [&](const TextFamily& f, bool is_later) {
    for (std::uint32_t i = 0; i < f.samples().size(); ++i) {
      entries.push_back({SeriesHash(f, f.samples()[i]), is_later, i});
    }
  };
  add(earlier, false);
  if (later != nullptr) add(*later, true);
  // Within one hash the entries of `earlier` come before those of `later`, and lower indexes
  // before higher ones. The pair loops rely on this to meet the original before its repeat.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.hash, a.later, a.index) < std::tie(b.hash, b.later, b.index);
  });
  for (std::size_t start = 0; start < entries.size();) {
    std::size_t end = start + 1;
    while (end < entries.size() && entries[end].hash == entries[start].hash) ++end;
    // Compares pairs within one run of equal hashes, which is usually a single entry and then
    // costs nothing. Since runs are visited in hash order, the repeat reported need not be the
    // first in the file.
    for (std::size_t j = start + 1; j < end; ++j) {
      const Entry& y = entries[j];
      const TextFamily& fy = y.later ? *later : earlier;
      for (std::size_t i = start; i < j; ++i) {
        const Entry& x = entries[i];
        // Given two families, a repeat inside one of them is not reported here. Past this test x
        // belongs to `earlier` in both modes, so its index is looked up there.
        if (later != nullptr && (x.later || !y.later)) continue;  // one of each side
        if (SameSeries(earlier, earlier.samples()[x.index], fy, fy.samples()[y.index])) {
          return y.index;
        }
      }
    }
    start = end;
  }
  return std::nullopt;
}

std::string SeriesText(const TextFamily& family, const TextFamily::Sample& sample) {
  std::string out = family.SampleName(sample);
  const auto labels = family.labels(sample);
  if (labels.empty()) return out;
  out += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i].name;
    out += "=\"";
    // The value is held unescaped, so a"b is written as a\"b and a line feed as the two characters
    // \n, keeping the message on one line.
    for (char c : labels[i].value) {
      if (c == '\\' || c == '"') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    out += '"';
  }
  out += '}';
  return out;
}

// The words for infinity and NaN are settled before the number parser sees the text. The sign is
// taken off just for that comparison: "-inf" matches as "inf" and turns negative, while "-1.5"
// goes to the parser whole.
std::optional<double> ParseSampleValue(std::string_view text) {
  std::string_view body = text;
  const bool sign = !body.empty() && (body.front() == '+' || body.front() == '-');
  const bool negative = sign && body.front() == '-';
  if (sign) body.remove_prefix(1);
  if (base::EqualFold(body, "inf") || base::EqualFold(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (!sign && base::EqualFold(body, "nan")) return std::nan("");
  auto parsed = common::ParseFloat64(text);
  if (parsed.err) return std::nullopt;
  return parsed.value;
}

std::string ShortestText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // longest such text has 24 characters, so the buffer suffices. The rest only rearranges those
  // digits.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.25e+06"
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  // The digits without their point, to be placed anew: "1.25e+06" gives "125" and exponent 6.
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars takes a minus but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  // 1000000 has exponent 6 and becomes "1e+06"; 999999 has exponent 5 and is written out in full.
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits: "e-05", but "e+100".
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    // 0.00025 has digits "25" and exponent -4, so three zeros go between the point and the digits.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Digits before the point. 1500 is "15" with exponent 3: whole is 4, and two zeros are
    // appended. 12.5 is "125" with exponent 1: whole is 2, and the point goes after "12".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
  return out;
}

}  // namespace detail

// Works in two passes: the first checks all families of the file without changing anything, the
// second merges and has no failure return. This order is what leaves `accepted` untouched on an
// error.
Error MergeTextfile(std::vector<TextFamily>& accepted, std::vector<TextFamily>& file,
                    std::string_view path, const TakenName& taken) {
  // Which accepted family takes each sample name, for the families this file does not share.
  std::map<std::string, const TextFamily*, std::less<>> names;
  // The map points into `accepted`, which holds for the checking pass alone; an insert in the
  // second pass may move the families.
  for (const TextFamily& f : accepted) {
    for (std::string& n : SampleNames(f.name(), f.kind())) names.emplace(std::move(n), &f);
  }
  // A binary search, so `accepted` must be sorted by name; the insert at the end keeps it so.
  auto find = [&](std::string_view name) {
    auto it =
        std::lower_bound(accepted.begin(), accepted.end(), name,
                         [](const TextFamily& f, std::string_view n) { return f.name() < n; });
    return it != accepted.end() && it->name() == name ? it : accepted.end();
  };
  for (const TextFamily& f : file) {
    for (const std::string& n : SampleNames(f.name(), f.kind())) {
      if (taken && taken(n)) {
        return Error::New("family " + f.name() + ": the name " + n + " is the agent's own");
      }
      auto owner = names.find(n);
      // An owner of the same name is no clash but a family to merge. With a summary "x" accepted,
      // an untyped "x_count" fails here, while another summary "x" goes on to the checks below.
      if (owner != names.end() && owner->second->name() != f.name()) {
        return Error::New("family " + f.name() + ": the name " + n + " is taken by " +
                          owner->second->name() + " of " + owner->second->files().front());
      }
    }
    auto same = find(f.name());
    if (same == accepted.end()) continue;
    if (same->kind() != f.kind()) {
      return Error::New("family " + f.name() + ": " + std::string(KindText(same->kind())) + " in " +
                        same->files().front() + ", " + std::string(KindText(f.kind())) + " here");
    }
    // The index returned belongs to `f`, the `later` side, so the message shows the new file's
    // series.
    if (auto repeated = detail::RepeatedSeries(*same, &f)) {
      return Error::New("series " + detail::SeriesText(f, f.samples()[*repeated]) + " is in " +
                        same->files().front() + " too");
    }
  }
  for (TextFamily& f : file) {
    auto same = find(f.name());
    if (same != accepted.end()) {
      // The path is added before the merge, so that Absorb carries it over behind the files
      // already listed.
      f.AddFile(std::string(path));
      same->Absorb(std::move(f));
      continue;
    }
    f.AddFile(std::string(path));
    // Searched anew for each family, because an earlier insert shifts the elements and invalidates
    // iterators.
    auto at =
        std::lower_bound(accepted.begin(), accepted.end(), f.name(),
                         [](const TextFamily& a, const std::string& n) { return a.name() < n; });
    accepted.insert(at, std::move(f));
  }
  // What remains are moved-from families, of no further use to the caller.
  file.clear();
  return {};
}

}  // namespace orbisk::probes::textfile
