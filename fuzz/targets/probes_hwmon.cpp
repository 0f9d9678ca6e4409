// The hwmon chips' file names, values, labels and names: a sensor file's name is its kind,
// number and property; a value is a finite number of the text; a sanitized name or chip label
// holds only a-z, 0-9, ':' and '_', with no '_' at either end.
// fuzz-seeds: sys/devices/platform/nct6775.656/hwmon/hwmon1/name
// fuzz-seeds: sys/devices/platform/nct6775.656/hwmon/hwmon1/temp1_label
// fuzz-seeds: sys/devices/platform/nct6775.656/hwmon/hwmon1/fan1_input
// fuzz-seeds: sys/devices/pci0000:00/0000:00:18.3/hwmon/hwmon2/temp1_input
// fuzz-max-len: 4096

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "probes/sensors/hwmon.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace sensors = orbisk::probes::sensors;

namespace {

bool IsLabelText(std::string_view text) {
  if (!text.empty() && (text.front() == '_' || text.back() == '_')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);

  if (const auto name = sensors::ParseHwmonFileName(text)) {
    FUZZ_CHECK(text.starts_with(name->kind));
    FUZZ_CHECK(name->property.empty() || text.ends_with(std::string("_") += name->property));
    FUZZ_CHECK(name->property.empty() ||
               (name->property.front() != '_' && name->property.back() != '_'));
  }
  if (const auto value = sensors::ParseHwmonValue(text)) {
    FUZZ_CHECK(std::isfinite(*value));
    FUZZ_CHECK(std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }
  const std::string_view label = sensors::TrimHwmonLabel(text);
  FUZZ_CHECK(text.find(label) != std::string_view::npos);
  FUZZ_CHECK(label.empty() || (label.front() != '\n' && label.back() != '\n'));

  const std::string sanitized = sensors::SanitizeHwmonName(text);
  FUZZ_CHECK(IsLabelText(sanitized) && sanitized.size() <= text.size());
  // The input as a device path, and as a name file: the label is never empty, and is label
  // text unless it is the folder's own name.
  const std::string chip = sensors::HwmonChipId(text, text, "hwmon7");
  FUZZ_CHECK(!chip.empty());
  FUZZ_CHECK(chip == "hwmon7" || IsLabelText(chip));
  FUZZ_CHECK(sensors::HwmonChipId("", text, "hwmon7") ==
             (sanitized.empty() ? "hwmon7" : sanitized));
  return 0;
}
