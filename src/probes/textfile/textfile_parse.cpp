// The text exposition format of one file, parsed and checked whole.
#include <algorithm>
#include <deque>
#include <map>

#include "base/ascii.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/utf8.hpp"
#include "probes/textfile/detail.hpp"
#include "probes/textfile/textfile.hpp"

namespace orbisk::probes::textfile {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsMetricNameStart(char c) { return IsLetter(c) || c == '_' || c == ':'; }
bool IsMetricNameChar(char c) { return IsMetricNameStart(c) || base::IsDigit(c); }
bool IsLabelNameStart(char c) { return IsLetter(c) || c == '_'; }
bool IsLabelNameChar(char c) { return IsLabelNameStart(c) || base::IsDigit(c); }

// Removes the blanks at the front; true when there were some.
bool SkipBlanks(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  text.remove_prefix(i);
  return i > 0;
}

std::string_view TakeWord(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && !IsBlank(text[i])) ++i;
  const std::string_view word = text.substr(0, i);
  text.remove_prefix(i);
  return word;
}

bool IsMetricName(std::string_view name) {
  return !name.empty() && IsMetricNameStart(name.front()) &&
         std::all_of(name.begin(), name.end(), IsMetricNameChar);
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The numbers a timestamp may be, to tell one from other text after the value.
bool IsInteger(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), base::IsDigit);
}

// Reads one text line by line. Run hands each line to Comment or Sample, both of which look
// families up by name and add to them, and Finish then checks what can only be judged once the
// last line is in. Nothing resets the members, so a Parser serves a single text.
class Parser {
 public:
  Result<std::vector<TextFamily>> Run(std::string_view text);

 private:
  // What has been seen of the family at the same position in families_. The two vectors grow
  // together, in Family alone.
  struct State {
    bool typed = false;
    bool helped = false;
    bool sampled = false;
  };

  Error Fail(std::string message) const {
    return Error::New("line " + std::to_string(line_) + ": " + message);
  }
  Error Comment(std::string_view text);
  Error Sample(std::string_view text);
  Error Labels(std::string_view& text);
  // Unescapes `raw` into `out`: \\ and \n, and \" where `quote`; false at any other escape.
  static bool Unescape(std::string_view raw, bool quote, std::string& out);
  std::size_t Family(std::string_view name);
  // The family a sample of this name belongs to, creating an untyped one where none fits.
  std::pair<std::size_t, SampleSuffix> FamilyOf(std::string_view name);
  Error CheckKind(const TextFamily& family, SampleSuffix suffix, std::string_view name);
  Error Finish(std::vector<TextFamily>& out);

  // Counts every line from 1, blank ones and comments included, because Run raises it before
  // looking at the line. Fail puts it before each message.
  std::size_t line_ = 0;
  // In order of first mention. Entries are only appended while lines are read, so a position stays
  // good where a reference would not.
  std::vector<TextFamily> families_;
  std::vector<State> states_;
  // Family name to its position in families_ and states_. The transparent std::less<> lets a
  // string_view be looked up without building a string.
  std::map<std::string, std::size_t, std::less<>> index_;
  // The current sample's labels, and the unescaped values they may point into (kept between
  // lines so that their buffers are reused; a deque, so that adding one moves none).
  std::vector<TextLabel> labels_;
  std::deque<std::string> values_;
  // Backs the rewritten le or quantile value of the current sample. CheckKind leaves a view of it
  // in labels_, so it must stay unchanged until Sample has called AddSample.
  std::string canonical_;
};

// Finds the family of exactly this name or appends an untyped one. Appending may move both
// vectors' elements, so callers take references only after this call.
std::size_t Parser::Family(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  families_.emplace_back(std::string(name), MetricKind::kUntyped);
  states_.emplace_back();
  index_.emplace(std::string(name), families_.size() - 1);
  return families_.size() - 1;
}

// An exact name wins over a suffix. With a histogram rt declared, rt_bucket goes to rt as kBucket;
// were rt a summary, rt_bucket would become an untyped family of its own. An rt_count line that
// comes before the TYPE line of rt also makes its own family, and later rt_count lines keep going
// there.
std::pair<std::size_t, SampleSuffix> Parser::FamilyOf(std::string_view name) {
  if (auto it = index_.find(name); it != index_.end()) return {it->second, SampleSuffix::kNone};
  for (SampleSuffix suffix : {SampleSuffix::kSum, SampleSuffix::kCount, SampleSuffix::kBucket}) {
    const std::string_view text = SuffixText(suffix);
    if (!name.ends_with(text)) continue;
    // ends_with has held, so the subtraction cannot wrap.
    auto base = index_.find(name.substr(0, name.size() - text.size()));
    if (base == index_.end()) continue;
    const MetricKind kind = families_[base->second].kind();
    if (kind == MetricKind::kHistogram ||
        (kind == MetricKind::kSummary && suffix != SampleSuffix::kBucket)) {
      return {base->second, suffix};
    }
  }
  return {Family(name), SampleSuffix::kNone};
}

bool Parser::Unescape(std::string_view raw, bool quote, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // Moves on to the character the backslash escapes. A backslash at the very end has none and
    // makes the text invalid.
    if (++i == raw.size()) return false;
    if (raw[i] == '\\') {
      out += '\\';
    } else if (raw[i] == 'n') {
      out += '\n';
    } else if (raw[i] == '"' && quote) {
      out += '"';
    } else {
      return false;
    }
  }
  return true;
}

// Takes the text after the '#'. Only HELP and TYPE lines with a name have an effect; other
// comments return no error and leave the families alone.
Error Parser::Comment(std::string_view text) {
  SkipBlanks(text);
  const std::string_view keyword = TakeWord(text);
  if (keyword != "HELP" && keyword != "TYPE") return {};  // a plain comment
  SkipBlanks(text);
  const std::string_view name = TakeWord(text);
  if (name.empty()) return {};  // "# HELP" alone is a plain comment too
  if (!IsMetricName(name)) {
    return Fail("invalid metric name " + Quoted(name) + " in a " + std::string(keyword) + " line");
  }
  SkipBlanks(text);
  // Even a HELP or TYPE line creates the family, so that later samples find its kind. Finish drops
  // the family again if no sample follows.
  const std::size_t index = Family(name);
  State& state = states_[index];
  TextFamily& family = families_[index];
  if (keyword == "HELP") {
    // Unlike TYPE, a HELP line may come after samples, since the help text has no bearing on how
    // they were sorted or checked.
    if (state.helped) return Fail("second HELP line for " + Quoted(name));
    std::string help;
    if (!Unescape(text, /*quote=*/false, help)) {
      return Fail("invalid escape in the HELP text of " + Quoted(name));
    }
    if (!common::IsValidUtf8(help)) return Fail("HELP text of " + Quoted(name) + " not UTF-8");
    family.set_help(std::move(help));
    state.helped = true;
    return {};
  }
  if (text.empty()) return {};  // "# TYPE name" without a type: a plain comment, as in HELP
  // FamilyOf and CheckKind have already treated earlier samples by the kind the family had then. A
  // change of kind now would leave them stored under rules that no longer fit.
  if (state.typed || state.sampled) {
    return Fail("second TYPE line for " + Quoted(name) + ", or one after its samples");
  }
  static constexpr MetricKind kKinds[] = {MetricKind::kCounter, MetricKind::kGauge,
                                          MetricKind::kUntyped, MetricKind::kSummary,
                                          MetricKind::kHistogram};
  const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](MetricKind k) { return base::EqualFold(text, KindText(k)); });
  if (kind == std::end(kKinds)) return Fail("unknown metric type " + Quoted(text));
  family.set_kind(*kind);
  state.typed = true;
  return {};
}

// Expects `text` just past the '{' and leaves it just past the '}'. It appends to labels_, which
// the caller has cleared. An empty set and a comma before the '}' both pass, as in {a="1",},
// because the '}' is looked for before each name.
Error Parser::Labels(std::string_view& text) {
  // Slots from here on are left over from earlier lines and may be overwritten. It advances only
  // when a value has been stored, so two labels of one line never share a slot. Values without a
  // backslash need none and point straight into the line.
  std::size_t escaped = 0;  // values_ in use
  for (;;) {
    SkipBlanks(text);
    if (!text.empty() && text.front() == '}') break;
    if (text.empty() || !IsLabelNameStart(text.front())) return Fail("invalid label name");
    std::size_t n = 1;
    while (n < text.size() && IsLabelNameChar(text[n])) ++n;
    const std::string_view name = text.substr(0, n);
    text.remove_prefix(n);
    if (name.starts_with("__")) return Fail("label name " + Quoted(name) + " is reserved");
    for (const TextLabel& l : labels_) {
      if (l.name == name) return Fail("label " + Quoted(name) + " twice");
    }
    SkipBlanks(text);
    if (text.empty() || text.front() != '=') return Fail("no '=' after label " + Quoted(name));
    text.remove_prefix(1);
    SkipBlanks(text);
    if (text.empty() || text.front() != '"')
      return Fail("no '\"' before the value of " + Quoted(name));
    text.remove_prefix(1);
    // The closing quote is the first one that no backslash escapes.
    std::size_t end = 0;
    bool has_escape = false;
    while (end < text.size() && text[end] != '"') {
      // Steps over the backslash and whatever follows it. In a\"b" the quote at 2 is skipped and
      // the one at 4 closes the value; in a\\" the second backslash is skipped and the quote at 3
      // closes.
      if (text[end] == '\\') {
        has_escape = true;
        ++end;
      }
      ++end;
    }
    // A backslash as the last character carries `end` to one past the size, hence >= and not ==.
    if (end >= text.size()) return Fail("the value of label " + Quoted(name) + " is not closed");
    std::string_view value = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (has_escape) {
      if (values_.size() <= escaped) values_.emplace_back();
      if (!Unescape(value, /*quote=*/true, values_[escaped])) {
        return Fail("invalid escape in the value of label " + Quoted(name));
      }
      value = values_[escaped++];
    }
    if (!common::IsValidUtf8(value))
      return Fail("the value of label " + Quoted(name) + " not UTF-8");
    labels_.push_back({name, value});
    SkipBlanks(text);
    if (!text.empty() && text.front() == ',') {
      text.remove_prefix(1);
      continue;
    }
    if (!text.empty() && text.front() == '}') break;
    return Fail("no ',' or '}' after the value of label " + Quoted(name));
  }
  // Both ways out of the loop leave the '}' at the front.
  text.remove_prefix(1);  // the '}'
  return {};
}

// Applies the rules for the special label of summaries and histograms; other kinds pass untouched.
// It also rewrites that label's value in labels_, so Sample must call it before AddSample.
Error Parser::CheckKind(const TextFamily& family, SampleSuffix suffix, std::string_view name) {
  const MetricKind kind = family.kind();
  if (kind != MetricKind::kSummary && kind != MetricKind::kHistogram) return {};
  const std::string_view key = kind == MetricKind::kSummary ? "quantile" : "le";
  // A summary's plain samples carry quantile and a histogram's _bucket samples carry le. On _sum
  // and _count samples either key is refused, as it would split one total into several series.
  const bool needs_key = kind == MetricKind::kSummary ? suffix == SampleSuffix::kNone
                                                      : suffix == SampleSuffix::kBucket;
  if (kind == MetricKind::kHistogram && suffix == SampleSuffix::kNone) {
    return Fail(Quoted(name) + " is no sample of the histogram " + Quoted(family.name()) +
                ": it has _bucket, _sum and _count ones");
  }
  auto label = std::find_if(labels_.begin(), labels_.end(),
                            [&](const TextLabel& l) { return l.name == key; });
  if (!needs_key) {
    if (label != labels_.end()) return Fail(Quoted(name) + " has a label " + Quoted(key));
    return {};
  }
  if (label == labels_.end()) return Fail(Quoted(name) + " has no label " + Quoted(key));
  const auto bound = detail::ParseSampleValue(label->value);
  if (!bound) return Fail("the " + std::string(key) + " of " + Quoted(name) + " is no number");
  // The text is made anew from the number, so le="1" and le="1.0" count as the same series in the
  // check for repeats. Finish also relies on this spelling when it compares le with "+Inf".
  canonical_ = detail::ShortestText(*bound);
  label->value = canonical_;
  return {};
}

// `text` must not be empty; Run has skipped the leading blanks and dropped empty lines.
Error Parser::Sample(std::string_view text) {
  if (!IsMetricNameStart(text.front())) return Fail("invalid metric name");
  std::size_t n = 1;
  while (n < text.size() && IsMetricNameChar(text[n])) ++n;
  const std::string_view name = text.substr(0, n);
  text.remove_prefix(n);
  // The value must have a blank right before it, whether it follows the name or the '}'. So this
  // is measured again after the labels, and a{b="c"}1 is refused while a{b="c"} 1 passes.
  bool blank = SkipBlanks(text);
  labels_.clear();
  if (!text.empty() && text.front() == '{') {
    text.remove_prefix(1);
    if (Error err = Labels(text)) return err;
    blank = SkipBlanks(text);
  }
  if (!blank || text.empty()) return Fail("no value after " + Quoted(name));
  const std::string_view token = TakeWord(text);
  const auto value = detail::ParseSampleValue(token);
  if (!value) return Fail("the value " + Quoted(token) + " of " + Quoted(name) + " is no number");
  if (!text.empty()) {
    SkipBlanks(text);
    if (IsInteger(text)) return Fail("timestamps are not taken: the scrape gives the time");
    return Fail("text after the value of " + Quoted(name));
  }
  // For a suffixed sample this is the position of the base family, so rt_sum marks rt as sampled
  // and closes it to a TYPE line. The position is used only after the call, which may have grown
  // families_.
  const auto [index, suffix] = FamilyOf(name);
  if (Error err = CheckKind(families_[index], suffix, name)) return err;
  families_[index].AddSample(suffix, labels_, *value);
  states_[index].sampled = true;
  return {};
}

// Moves the sampled families to `out`, sorts them and makes the checks that need the whole text.
// On an error `out` is left half done, and Run returns an empty list in its place.
Error Parser::Finish(std::vector<TextFamily>& out) {
  for (std::size_t i = 0; i < families_.size(); ++i) {
    // Must run before the sort, while positions still match those of states_.
    if (states_[i].sampled) out.push_back(std::move(families_[i]));
  }
  std::sort(out.begin(), out.end(),
            [](const TextFamily& a, const TextFamily& b) { return a.name() < b.name(); });
  // The views refer to names of families in `out`, which must not grow or be reordered while this
  // map is in use.
  std::map<std::string, std::string_view, std::less<>> taken;  // sample name -> family
  for (TextFamily& family : out) {
    if (auto repeated = detail::RepeatedSeries(family, nullptr)) {
      return Error::New("series " + detail::SeriesText(family, family.samples()[*repeated]) +
                        " twice");
    }
    // Finds two families that would write the same sample name, such as a histogram rt beside a
    // gauge rt_count.
    for (std::string& name : SampleNames(family.name(), family.kind())) {
      auto [it, fresh] = taken.emplace(std::move(name), family.name());
      if (!fresh) {
        // The name is taken from the map's entry, since emplace may have moved from `name` even
        // though it inserted nothing.
        return Error::New("families " + std::string(it->second) + " and " + family.name() +
                          " both take the name " + it->first);
      }
    }
    if (family.kind() != MetricKind::kHistogram) continue;
    // Each series (its labels without le) needs a +Inf bucket; its _count gives one.
    struct Series {
      bool inf = false;
      const TextFamily::Sample* count = nullptr;
    };
    std::map<std::string, Series> series;
    for (const TextFamily::Sample& s : family.samples()) {
      std::string key;
      bool inf = false;
      for (const TextLabel& l : family.labels(s)) {
        if (l.name == "le") {
          inf = l.value == "+Inf";
          continue;
        }
        // The zero bytes keep names and values apart: {a="bc"} and {ab="c"} would otherwise both
        // give "abc".
        key.append(l.name).append(1, '\0').append(l.value).append(1, '\0');
      }
      Series& entry = series[key];
      entry.inf = entry.inf || (s.suffix == SampleSuffix::kBucket && inf);
      // Points into the family's samples, which holds only because none is added before the copies
      // below are made.
      if (s.suffix == SampleSuffix::kCount) entry.count = &s;
    }
    // Copies, not pointers: each AddSample below may move the family's samples.
    std::vector<TextFamily::Sample> counts;
    for (const auto& [key, entry] : series) {
      if (entry.inf) continue;
      if (entry.count == nullptr) {
        return Error::New("histogram " + family.name() +
                          ": a series without a +Inf bucket or a "
                          "_count (" +
                          detail::SeriesText(family, family.samples().front()) + ")");
      }
      counts.push_back(*entry.count);
    }
    for (const TextFamily::Sample& count : counts) {
      std::vector<TextLabel> labels(family.labels(count).begin(), family.labels(count).end());
      labels.push_back({"le", "+Inf"});
      // A count of all observations is also the count of those up to +Inf. So rt_count{job="a"} 7
      // without such a bucket adds rt_bucket{job="a",le="+Inf"} 7.
      family.AddSample(SampleSuffix::kBucket, labels, count.value);
    }
  }
  return {};
}

Result<std::vector<TextFamily>> Parser::Run(std::string_view text) {
  std::vector<TextFamily> out;
  if (!text.empty() && text.back() != '\n') {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return {{}, Error::New("line " + std::to_string(lines + 1) + ": no line feed at its end")};
  }
  Error err;
  common::ForEachLineIn(text, [&](std::string_view line) {
    ++line_;
    // The first error stands: later lines are passed over, so none replaces it.
    if (err) return;
    SkipBlanks(line);
    if (line.empty()) return;
    err = line.front() == '#' ? Comment(line.substr(1)) : Sample(line);
  });
  if (err) return {{}, std::move(err)};
  if (Error finish = Finish(out)) return {{}, std::move(finish)};
  return {std::move(out), {}};
}

}  // namespace

Result<std::vector<TextFamily>> ParseTextfile(std::string_view text) { return Parser().Run(text); }

}  // namespace orbisk::probes::textfile
