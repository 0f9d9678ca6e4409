// Arbitrary bytes as label values and help text of the metrics text format: a strict reader must
// take the whole output back, each label value decoding to its input with every byte that is not
// valid UTF-8 replaced by U+FFFD, each value to the same double, with no series twice.
// The input is cut at zero bytes; each piece is a label value, the first also the help text, and
// a piece's first eight bytes, where it has them, the bits of its series' value.
// fuzz-seeds: proc/1/mountinfo proc/net/dev
// fuzz-max-len: 1024

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/text_format.hpp"
#include "oracle/utf8.hpp"
#include "support/check.hpp"
#include "support/exposition_reader.hpp"
#include "support/input.hpp"

namespace metrics = orbisk::metrics;
using orbisk::oracle::ReplaceInvalidUtf8;

namespace {

std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t zero = text.find('\0');
    pieces.push_back(text.substr(0, zero));
    if (zero == std::string_view::npos) return pieces;
    text.remove_prefix(zero + 1);
  }
}

double ValueOf(std::string_view piece) {
  if (piece.size() < 8) return static_cast<double>(piece.size()) / 4;
  double value;
  std::memcpy(&value, piece.data(), sizeof value);
  return value;
}

bool SameValue(double written, double read) {
  if (std::isnan(written)) return std::isnan(read);
  return std::memcmp(&written, &read, sizeof written) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> pieces = Pieces(orbisk::fuzz::AsText(data, size));

  std::string out;
  metrics::TextWriter writer(out);
  writer.Family("node_network_receive_bytes_total", pieces[0], metrics::MetricType::kCounter);
  for (std::string_view piece : pieces) writer.Series({{"device", piece}}, ValueOf(piece));
  writer.Family("node_filesystem_size_bytes", "Size.", metrics::MetricType::kGauge);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    writer.Series({{"device", pieces[i]}, {"mountpoint", pieces[i + 1]}},
                  std::uint64_t{pieces[i].size()});
  }

  // What a reader must see: the first series of each distinct text, in order.
  std::vector<std::pair<std::string, double>> devices;
  std::set<std::string> seen_devices;
  for (std::string_view piece : pieces) {
    std::string text = ReplaceInvalidUtf8(piece);
    if (seen_devices.insert(text).second) devices.emplace_back(std::move(text), ValueOf(piece));
  }
  std::vector<std::pair<std::string, std::string>> mounts;
  std::set<std::pair<std::string, std::string>> seen_mounts;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::pair<std::string, std::string> labels{ReplaceInvalidUtf8(pieces[i]),
                                               ReplaceInvalidUtf8(pieces[i + 1])};
    if (seen_mounts.insert(labels).second) mounts.push_back(std::move(labels));
  }

  auto families = orbisk::fuzz::ParseExposition(out);
  FUZZ_CHECK(families.has_value());
  FUZZ_CHECK(families->size() == (mounts.empty() ? 1u : 2u));
  const auto& received = (*families)[0];
  FUZZ_CHECK(received.name == "node_network_receive_bytes_total" && received.type == "counter");
  FUZZ_CHECK(received.help == ReplaceInvalidUtf8(pieces[0]));
  FUZZ_CHECK(received.series.size() == devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& series = received.series[i];
    FUZZ_CHECK(series.labels.size() == 1 && series.labels[0].first == "device");
    FUZZ_CHECK(series.labels[0].second == devices[i].first);
    auto value = orbisk::fuzz::ParseSampleValue(series.value);
    FUZZ_CHECK(value && SameValue(devices[i].second, *value));
  }
  if (!mounts.empty()) {
    const auto& sizes = (*families)[1];
    FUZZ_CHECK(sizes.name == "node_filesystem_size_bytes" && sizes.type == "gauge");
    FUZZ_CHECK(sizes.series.size() == mounts.size());
    for (std::size_t i = 0; i < mounts.size(); ++i) {
      const auto& labels = sizes.series[i].labels;
      FUZZ_CHECK(labels.size() == 2 && labels[0].second == mounts[i].first &&
                 labels[1].second == mounts[i].second);
    }
  }
  return 0;
}
