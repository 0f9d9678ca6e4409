// Files of metrics that other programs write: what the parser accepts has valid names, label
// names in order and unique, label values and HELP texts of valid UTF-8 and no series twice;
// written back in the text format by this target's own writer it parses to the same families.
// The input is cut at its first zero byte into two files, merged in turn: a refused second file
// leaves the first one's families as they were, and merged families keep every series once.
// fuzz-seeds: var/lib/prometheus/node-exporter/apt.prom
// fuzz-seeds: var/lib/prometheus/node-exporter/backup.prom
// fuzz-seeds: var/lib/prometheus/node-exporter/cron_b.prom
// fuzz-seeds: var/lib/prometheus/node-exporter/smartmon.prom
// fuzz-seeds: var/lib/prometheus/node-exporter/broken.prom
// fuzz-max-len: 8192

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/utf8.hpp"
#include "probes/textfile/detail.hpp"
#include "probes/textfile/textfile.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace textfile = orbisk::probes::textfile;

namespace {

bool IsName(std::string_view name, bool colons) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || (colons && c == ':');
    if (!ok) return false;
  }
  return true;
}

void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\' || (quote && c == '"')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

std::string Write(const std::vector<textfile::TextFamily>& families) {
  std::string out;
  for (const auto& f : families) {
    if (!f.help().empty()) {
      out += "# HELP " + f.name() + " ";
      AppendEscaped(out, f.help(), false);
      out += "\n";
    }
    out += "# TYPE " + f.name() + " " + std::string(textfile::KindText(f.kind())) + "\n";
    for (const auto& s : f.samples()) {
      out += f.SampleName(s);
      const auto labels = f.labels(s);
      for (std::size_t i = 0; i < labels.size(); ++i) {
        out += i == 0 ? "{" : ",";
        out += labels[i].name;
        out += "=\"";
        AppendEscaped(out, labels[i].value, true);
        out += "\"";
      }
      if (!labels.empty()) out += "}";
      char value[40];
      if (std::isnan(s.value)) {
        std::snprintf(value, sizeof value, "NaN");
      } else if (std::isinf(s.value)) {
        std::snprintf(value, sizeof value, "%s", s.value > 0 ? "+Inf" : "-Inf");
      } else {
        std::snprintf(value, sizeof value, "%.17g", s.value);
      }
      out += " ";
      out += value;
      out += "\n";
    }
  }
  return out;
}

void CheckFamilies(const std::vector<textfile::TextFamily>& families) {
  std::set<std::string> taken;
  for (const auto& f : families) {
    FUZZ_CHECK(IsName(f.name(), true));
    FUZZ_CHECK(orbisk::oracle::IsValidUtf8(f.help()));
    FUZZ_CHECK(!f.samples().empty());
    FUZZ_CHECK(!textfile::detail::RepeatedSeries(f, nullptr));
    for (std::string& name : textfile::SampleNames(f.name(), f.kind())) {
      FUZZ_CHECK(taken.insert(std::move(name)).second);
    }
    for (const auto& s : f.samples()) {
      const auto labels = f.labels(s);
      for (std::size_t i = 0; i < labels.size(); ++i) {
        FUZZ_CHECK(IsName(labels[i].name, false) && !labels[i].name.starts_with("__"));
        FUZZ_CHECK(i == 0 || labels[i - 1].name < labels[i].name);
        FUZZ_CHECK(orbisk::oracle::IsValidUtf8(labels[i].value));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orbisk::fuzz::AsText(data, size);
  const std::size_t zero = input.find('\0');
  const std::string_view first = input.substr(0, zero);
  const std::string_view second =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

  auto parsed = textfile::ParseTextfile(first);
  if (parsed.err) return 0;
  CheckFamilies(parsed.value);
  const std::string written = Write(parsed.value);
  auto again = textfile::ParseTextfile(written);
  FUZZ_CHECK(!again.err);
  FUZZ_CHECK(Write(again.value) == written);

  std::vector<textfile::TextFamily> accepted;
  FUZZ_CHECK(!textfile::MergeTextfile(accepted, parsed.value, "/a.prom", nullptr));
  FUZZ_CHECK(Write(accepted) == written);
  auto other = textfile::ParseTextfile(second);
  if (other.err) return 0;
  if (textfile::MergeTextfile(accepted, other.value, "/b.prom", nullptr)) {
    FUZZ_CHECK(Write(accepted) == written);
    return 0;
  }
  CheckFamilies(accepted);
  return 0;
}
