/*
 * Turns raw labels into checked, immutable Labels and holds the name and UTF-8 rules this needs.
 * Make drops empty values, sorts, checks and repairs the labels, then computes the hash and the
 * encoded bytes once and puts all three behind a shared pointer to const data. The accessors read
 * that data, or give empty results when there is none.
 */
#include "remote_write/series.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "remote_write/write_request.hpp"

namespace orbisk::remote_write {
namespace {

bool IsLetterOrUnderscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the valid UTF-8 sequence at the start of `s` (not empty), or 0 when its first
// byte begins none: overlong forms, surrogates, values above U+10FFFF and cut sequences are
// invalid.
std::size_t ValidSequenceLength(std::string_view s) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a sequence, so
  // they fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The size is tested first, so a cut sequence is never read past its end. ED A0 80, which would
  // be the surrogate U+D800, fails here because A0 is above 9F.
  if (s.size() < length || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return length;
}

// Each name and value hashed with its length, so that moving bytes between them changes the hash.
std::size_t HashOf(const std::vector<Label>& labels) {
  // The result depends on the order of the labels. Make passes them sorted, so the same set given
  // in another order hashes alike.
  std::size_t h = labels.size();
  const auto mix = [&h](std::string_view s) {
    h ^= std::hash<std::string_view>{}(s) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= s.size() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  };
  for (const Label& label : labels) {
    mix(label.name);
    mix(label.value);
  }
  return h;
}

}  // namespace

bool IsValidLabelName(std::string_view name) {
  // The empty test must come first, as name[0] needs a character.
  if (name.empty() || !IsLetterOrUnderscore(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetterOrUnderscore(c) || IsDigit(c); });
}

bool IsValidMetricName(std::string_view name) {
  if (name.empty() || !(IsLetterOrUnderscore(name[0]) || name[0] == ':')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetterOrUnderscore(c) || IsDigit(c) || c == ':'; });
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = ValidSequenceLength(text);
    // One byte is replaced at a time, then reading resumes at the next: E2 82 41 becomes two
    // U+FFFD and "A". Every pass removes at least one byte, so the loop ends.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

Result<Labels> Labels::Make(std::vector<Label> labels) {
  // Done before the checks, so a label with an empty value raises no error even when its name is
  // invalid, and an empty "__name__" is reported as missing.
  std::erase_if(labels, [](const Label& l) { return l.value.empty(); });
  // Sorting also puts equal names side by side, which the comparison with the previous label below
  // relies on.
  std::sort(labels.begin(), labels.end(),
            [](const Label& a, const Label& b) { return a.name < b.name; });
  bool named = false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    Label& label = labels[i];
    if (!IsValidLabelName(label.name)) {
      // The name has just failed its check and may hold any bytes, so it is made valid UTF-8 for
      // the message.
      return {{}, Error::New("invalid label name \"" + ValidUtf8(label.name) + "\"")};
    }
    if (i > 0 && labels[i - 1].name == label.name) {
      return {{}, Error::New("label \"" + label.name + "\" given twice")};
    }
    if (label.name == kMetricName) {
      if (!IsValidMetricName(label.value)) {
        return {{}, Error::New("invalid metric name \"" + ValidUtf8(label.value) + "\"")};
      }
      named = true;
    } else {
      // A metric name that passed its check is plain ASCII; other values are repaired here. The
      // repair never makes a value empty.
      label.value = ValidUtf8(label.value);
    }
  }
  if (!named) return {{}, Error::New("a series without a metric name")};
  auto data = std::make_shared<Data>();
  // The hash and the encoding are taken after the values are repaired and before the labels are
  // moved away.
  data->hash = HashOf(labels);
  data->encoded = EncodeLabels(labels);
  data->items = std::move(labels);
  Labels made;
  made.data_ = std::move(data);
  return {std::move(made), {}};
}

std::string_view Labels::encoded() const { return data_ ? std::string_view(data_->encoded) : ""; }

const std::vector<Label>& Labels::items() const {
  // Gives a default-made value something to refer to that outlives the call.
  static const std::vector<Label> kNone;
  return data_ ? data_->items : kNone;
}

std::string_view Labels::metric_name() const {
  // The metric name need not come first: upper-case letters sort before '_', so a label "Zone"
  // precedes "__name__".
  for (const Label& label : items()) {
    if (label.name == kMetricName) return label.value;
  }
  return {};
}

}  // namespace orbisk::remote_write
