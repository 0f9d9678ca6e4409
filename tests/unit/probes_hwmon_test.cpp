// The hwmon chips of /sys/class/hwmon: file names, values, labels, the chip's label, and the
// chips of the fixture trees, each beside the series the host exporter (1.5) shows for it there.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "probes/sensors/hwmon.hpp"
#include "support/host_roots.hpp"
#include "support/rooted_tree.hpp"
#include "support/scoped_env.hpp"

namespace orbisk::probes::sensors {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::RootedTree;
using orbisk::testing::RootsBelow;

// A sensor file name splits into a kind, a number and whatever follows the next underscore, so
// temp1_crit_alarm gives temp, 1 and "crit_alarm", and a bare pwm1 gives an empty property. The
// numberless names vrm, beep_enable and update_interval are matched whole and get the number 0,
// which is why update_interval_ms is refused. A number too long for the integer is refused as
// well, not wrapped.
TEST(HwmonFileName, SensorFilesAndOthers) {
  const struct {
    const char* file;
    // Empty means that the parser must refuse the name.
    std::optional<HwmonFileName> name;
  } cases[] = {
      {"temp1_input", HwmonFileName{"temp", 1, "input"}},
      {"temp1_crit_alarm", HwmonFileName{"temp", 1, "crit_alarm"}},
      {"fan10_input", HwmonFileName{"fan", 10, "input"}},
      {"in0_input", HwmonFileName{"in", 0, "input"}},
      {"intrusion0_alarm", HwmonFileName{"intrusion", 0, "alarm"}},
      {"cpu0_vid", HwmonFileName{"cpu", 0, "vid"}},
      {"pwm1", HwmonFileName{"pwm", 1, ""}},
      {"pwm1_auto_point1_pwm", HwmonFileName{"pwm", 1, "auto_point1_pwm"}},
      {"power1_average", HwmonFileName{"power", 1, "average"}},
      {"energy1_input", HwmonFileName{"energy", 1, "input"}},
      {"humidity1_input", HwmonFileName{"humidity", 1, "input"}},
      {"curr1_input", HwmonFileName{"curr", 1, "input"}},
      {"temp2_label", HwmonFileName{"temp", 2, "label"}},
      {"temp01_input", HwmonFileName{"temp", 1, "input"}},  // as the exporter reads it
      {"vrm", HwmonFileName{"vrm", 0, ""}},
      {"beep_enable", HwmonFileName{"beep_enable", 0, ""}},
      {"update_interval", HwmonFileName{"update_interval", 0, ""}},
      // Not sensor files: the chip's own files, other kinds, no number, malformed properties.
      {"name", std::nullopt},
      {"uevent", std::nullopt},
      {"device", std::nullopt},
      {"power_state", std::nullopt},
      {"temp_input", std::nullopt},
      {"tempX_input", std::nullopt},
      {"Temp1_input", std::nullopt},
      {"temp1_", std::nullopt},
      {"temp1__input", std::nullopt},
      {"temp1_Input", std::nullopt},
      {"freq1_input", std::nullopt},
      {"weird1_input", std::nullopt},
      {"update_interval_ms", std::nullopt},
      {"temp99999999999999999999_input", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto got = ParseHwmonFileName(c.file);
    // This has to be an ASSERT: once both sides agree, a parsed name implies an expected one, and
    // the dereferences of c.name below rely on that.
    ASSERT_EQ(got.has_value(), c.name.has_value());
    // Both sides are empty here, a refusal that was expected, so there are no parts to compare.
    if (!got) continue;
    EXPECT_EQ(got->kind, c.name->kind);
    EXPECT_EQ(got->number, c.name->number);
    EXPECT_EQ(got->property, c.name->property);
  }
}

// Line feeds at either end are dropped before parsing, but a space, tab or carriage return next to
// the number makes the whole text invalid. What is left must be a finite decimal number:
// hexadecimal, inf and NaN are refused, and so is 1e400, which is beyond the range of a double.
TEST(HwmonValue, DecimalNumbersWithLineFeedsAround) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"45000\n", 45000},
      {"-5000\n", -5000},
      {"12.5\n", 12.5},
      {"\n45000\n\n", 45000},
      {"45000", 45000},
      {"+5\n", 5},
      {"1e3\n", 1000},
      {"-0\n", 0},
      {".5\n", 0.5},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {" 45000\n", std::nullopt},
      {"45000 \n", std::nullopt},
      {"45000\r\n", std::nullopt},
      {"45000\t\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"0x10\n", std::nullopt},
      {"inf\n", std::nullopt},
      {"NaN\n", std::nullopt},
      {"1e400\n", std::nullopt},
      {"1_000\n", std::nullopt},
  };
  // The optionals are compared whole, so a refused text cannot pass for a reading of 0. Negative
  // zero equals zero here, so the "-0" case accepts either sign.
  for (const auto& c : cases) EXPECT_EQ(ParseHwmonValue(c.text), c.value) << c.text;
}

// Only line feeds at the two ends go. "\n\rx\r\n" loses its outer feeds and keeps both carriage
// returns, and the feed inside "two\nlines\n" stays, since spaces and control characters count as
// part of the label.
TEST(HwmonLabel, LineFeedsTrimmed) {
  const struct {
    const char* text;
    const char* label;
  } cases[] = {
      {"Tctl\n", "Tctl"},
      {"trail  \n", "trail  "},
      {"  lead\n", "  lead"},
      {"\n\rx\r\n", "\rx\r"},
      {"cr\r\n", "cr\r"},
      {"tab\t\n", "tab\t"},
      {"two\nlines\n", "two\nlines"},
      {"q\"uo\\te\n", "q\"uo\\te"},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimHwmonLabel(c.text), c.label) << c.text;
}

// Letters are lowered, digits, colons and underscores stay, and any other character turns into one
// underscore without merging runs, so "a--b..c" gives "a__b__c". Underscores at the ends are then
// cut, which can leave nothing, as for "...". A valid UTF-8 character counts once however many
// bytes it has, while each invalid byte counts by itself: "\xff\xfe" gives two underscores.
TEST(HwmonName, SanitizedAsTheExporterDoes) {
  // Each pair as the exporter showed it for a chip of that name.
  const struct {
    // Some literals below are split after a hex escape because the escape takes in every hex digit
    // that follows: written in one piece, "\xa9" and "b" would be read as a single escape that
    // does not fit a char.
    const char* text;
    const char* sanitized;
  } cases[] = {
      {"coretemp\n", "coretemp"},
      {"My Chip-1\n", "my_chip_1"},
      {"x  \n", "x"},
      {"a--b..c", "a__b__c"},
      {"-x-", "x"},
      {"__y__", "y"},
      {"A:B_C", "a:b_c"},
      {"\xc3\x89"
       "A",
       "a"},
      {"\xc3\xa9:x", ":x"},
      {"a\xc3\xa9"
       "b",
       "a_b"},
      {"a\xe2\x9c\x93"
       "b",
       "a_b"},
      {"a\xff"
       "b",
       "a_b"},
      {"a\xff\xfe"
       "b",
       "a__b"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeHwmonName(c.text), c.sanitized) << c.text;
}

// The id joins the last two elements of the device path, each sanitized by itself: "i2c-0" and
// "0-002d" give i2c_0_0_002d. If the parent sanitizes to nothing, the last element stands alone.
// If the last element does, the chip's name is used, and if that is empty too, the folder.
TEST(HwmonChipId, DeviceThenNameThenFolder) {
  const struct {
    // An empty path stands for a chip without a device.
    const char* device;
    // The raw text of the name file, line feed included; sanitizing removes the feed.
    const char* name;
    // The last resort, used when neither the device nor the name leaves any characters.
    const char* folder;
    const char* chip;
  } cases[] = {
      {"/sys/devices/platform/coretemp.0", "coretemp\n", "hwmon0", "platform_coretemp_0"},
      {"/sys/devices/pci0000:00/0000:00:18.3", "k10temp\n", "hwmon2", "pci0000:00_0000:00:18_3"},
      {"/sys/devices/pci0000:00/0000:00:1f.3/i2c-0/0-002d", "w83795g\n", "hwmon3", "i2c_0_0_002d"},
      {"/sys/devices/top", "top\n", "hwmon8", "devices_top"},
      {"/sys/devices/platform/ABC-1+x y.2", "odd\n", "hwmon7", "platform_abc_1_x_y_2"},
      {"/sys/devices/platform/_q_", "n\n", "hwmon5", "platform_q"},
      {"/sys/devices/\xc3\x9c/..V", "n\n", "hwmon8", "v"},       // the parent sanitizes to nothing
      {"/sys/devices/platform/\xc3\xa9", "n\n", "hwmon9", "n"},  // so does the last element
      {"", "acpitz\n", "hwmon2", "acpitz"},
      {"", "My Chip-1\n", "hwmon0", "my_chip_1"},
      {"", "", "hwmon3", "hwmon3"},
      {"", "...\n", "hwmon4", "hwmon4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HwmonChipId(c.device, c.name, c.folder), c.chip) << c.device << " " << c.name;
  }
}

// A series of the exporter beside the reading it comes from: chip, sensor, property (empty for
// a bare file) and the number in the file. The unit conversion is the family's: celsius,
// volts, amps from thousandths; watts and joules from millionths; rpm, pwm, alarms, beeps,
// faults and temp_type as they are. A _label gives node_hwmon_sensor_label, a name file
// node_hwmon_chip_names.
struct ExporterSeries {
  // Identifies the series in the trace of a failure; the reading itself is looked up by chip,
  // sensor and property.
  const char* family;
  const char* chip;
  const char* sensor;
  double shown;
  const char* property;
  // The number before any conversion, such as 52375 for a temperature shown as 52.375 degrees.
  double file;
};

// The check works in both directions: each expected series must be found, and the total must
// match, so a reading missing from the table shows up as a wrong count. That holds only while the
// table has no duplicate rows. The order of the rows does not matter. A failed ASSERT in here
// leaves this function only, and the calling test goes on with its own checks.
void ExpectReadings(const std::vector<HwmonChip>& chips,
                    const std::vector<ExporterSeries>& expected) {
  std::size_t readings = 0;
  for (const HwmonChip& chip : chips) readings += chip.values.size();
  // An EXPECT, so that after a wrong count the loop below still runs and can name a series that is
  // missing.
  EXPECT_EQ(readings, expected.size()) << "every reading is one of the exporter's series";
  for (const ExporterSeries& e : expected) {
    SCOPED_TRACE(std::string(e.family) + "{chip=\"" + e.chip + "\",sensor=\"" + e.sensor + "\"}");
    auto chip = std::find_if(chips.begin(), chips.end(),
                             [&](const HwmonChip& c) { return c.chip == e.chip; });
    ASSERT_NE(chip, chips.end());
    // The sensor alone is not enough as a key: one temp1 can have input, max and max_hyst readings
    // side by side.
    auto value = std::find_if(chip->values.begin(), chip->values.end(), [&](const HwmonValue& v) {
      return v.sensor == e.sensor && v.property == e.property;
    });
    ASSERT_NE(value, chip->values.end());
    EXPECT_EQ(value->value, e.file);
  }
}

// The whole path is covered here: chip folders are found, their file names and contents parsed,
// and the chip ids built. Chips are addressed by index, so the test also fixes their order.
TEST(Hwmon, TheTwoChipsOfTheDesktopFixture) {
  auto chips = ReadHwmon(RootsBelow(FixturePath("desktop-sensors")));
  ASSERT_FALSE(chips.err) << chips.err.message();
  // Must stop the test on a mismatch, because the lines below index both chips.
  ASSERT_EQ(chips.value.size(), 2u);
  // node_hwmon_chip_names{chip, chip_name} 1
  EXPECT_EQ(chips.value[0].chip, "platform_nct6775_656");
  // The name comes from the chip's name file and the id from its device path, so the two may
  // differ, as nct6798 and platform_nct6775_656 do.
  EXPECT_EQ(chips.value[0].name, "nct6798");
  EXPECT_EQ(chips.value[1].chip, "pci0000:00_0000:00:18_3");
  EXPECT_EQ(chips.value[1].name, "k10temp");
  const char* nct = "platform_nct6775_656";
  const char* k10 = "pci0000:00_0000:00:18_3";
  // A sensor is written as its kind followed by its number, also for files without one:
  // beep_enable has the number 0 and appears as beep_enable0 with an empty property. Label files
  // have no rows because labels are kept apart from the values and do not count as readings.
  ExpectReadings(chips.value,
                 {
                     {"node_hwmon_beep_enabled", nct, "beep_enable0", 0, "", 0},
                     {"node_hwmon_cpu_vid_volts", nct, "cpu0", 1.1, "vid", 1100},
                     {"node_hwmon_fan_alarm", nct, "fan1", 0, "alarm", 0},
                     {"node_hwmon_fan_beep_enabled", nct, "fan1", 0, "beep", 0},
                     {"node_hwmon_fan_min_rpm", nct, "fan1", 300, "min", 300},
                     {"node_hwmon_fan_pulses", nct, "fan1", 2, "pulses", 2},
                     {"node_hwmon_fan_rpm", nct, "fan1", 1087, "input", 1087},
                     {"node_hwmon_fan_rpm", nct, "fan2", 0, "input", 0},
                     {"node_hwmon_in_alarm", nct, "in0", 0, "alarm", 0},
                     {"node_hwmon_in_max_volts", nct, "in0", 1.744, "max", 1744},
                     {"node_hwmon_in_min_volts", nct, "in0", 0, "min", 0},
                     {"node_hwmon_in_volts", nct, "in0", 1.04, "input", 1040},
                     {"node_hwmon_intrusion_alarm", nct, "intrusion0", 1, "alarm", 1},
                     {"node_hwmon_pwm", nct, "pwm1", 128, "", 128},
                     {"node_hwmon_pwm_enable", nct, "pwm1", 5, "enable", 5},
                     {"node_hwmon_pwm_mode", nct, "pwm1", 1, "mode", 1},
                     {"node_hwmon_temp_celsius", k10, "temp1", 52.375, "input", 52375},
                     {"node_hwmon_temp_celsius", k10, "temp3", 41.25, "input", 41250},
                     {"node_hwmon_temp_celsius", nct, "temp1", 38, "input", 38000},
                     {"node_hwmon_temp_celsius", nct, "temp2", 45.5, "input", 45500},
                     {"node_hwmon_temp_crit_celsius", k10, "temp1", 95, "crit", 95000},
                     {"node_hwmon_temp_crit_celsius", nct, "temp2", 100, "crit", 100000},
                     {"node_hwmon_temp_crit_hyst_celsius", k10, "temp1", 90, "crit_hyst", 90000},
                     {"node_hwmon_temp_max_celsius", k10, "temp1", 70, "max", 70000},
                     {"node_hwmon_temp_max_celsius", nct, "temp1", 80, "max", 80000},
                     {"node_hwmon_temp_max_hyst_celsius", nct, "temp1", 75, "max_hyst", 75000},
                     {"node_hwmon_temp_type", nct, "temp1", 4, "type", 4},
                 });
  // node_hwmon_sensor_label{chip, label, sensor} 1
  ASSERT_EQ(chips.value[0].labels.size(), 2u);
  EXPECT_EQ(chips.value[0].labels[0].sensor, "temp1");
  EXPECT_EQ(chips.value[0].labels[0].text, "SYSTIN");
  EXPECT_EQ(chips.value[0].labels[1].sensor, "temp2");
  EXPECT_EQ(chips.value[0].labels[1].text, "CPUTIN");
  ASSERT_EQ(chips.value[1].labels.size(), 2u);
  EXPECT_EQ(chips.value[1].labels[0].sensor, "temp1");
  EXPECT_EQ(chips.value[1].labels[0].text, "Tctl");
  // Sensor numbers may have gaps; the label after temp1 belongs to temp3.
  EXPECT_EQ(chips.value[1].labels[1].sensor, "temp3");
  EXPECT_EQ(chips.value[1].labels[1].text, "Tccd1");
}

TEST(Hwmon, TheChipsOfTheSmallExporterFixture) {
  auto chips = ReadHwmon(RootsBelow(FixturePath("exporter-small")));
  ASSERT_FALSE(chips.err) << chips.err.message();
  ASSERT_EQ(chips.value.size(), 2u);
  EXPECT_EQ(chips.value[0].name, "coretemp");
  EXPECT_EQ(chips.value[1].name, "nct6779");
  const char* core = "platform_coretemp_0";
  const char* nct = "platform_nct6775_656";
  ExpectReadings(chips.value,
                 {
                     {"node_hwmon_fan_alarm", nct, "fan1", 0, "alarm", 0},
                     {"node_hwmon_fan_min_rpm", nct, "fan1", 300, "min", 300},
                     {"node_hwmon_fan_rpm", nct, "fan1", 1234, "input", 1234},
                     {"node_hwmon_fan_rpm", nct, "fan2", 0, "input", 0},
                     {"node_hwmon_in_max_volts", nct, "in0", 1.744, "max", 1744},
                     {"node_hwmon_in_min_volts", nct, "in0", 0, "min", 0},
                     {"node_hwmon_in_volts", nct, "in0", 1.04, "input", 1040},
                     {"node_hwmon_pwm", nct, "pwm1", 128, "", 128},
                     {"node_hwmon_pwm_enable", nct, "pwm1", 5, "enable", 5},
                     {"node_hwmon_temp_celsius", core, "temp1", 45, "input", 45000},
                     {"node_hwmon_temp_celsius", core, "temp2", 43, "input", 43000},
                     {"node_hwmon_temp_celsius", nct, "temp1", 38, "input", 38000},
                     {"node_hwmon_temp_crit_alarm_celsius", core, "temp1", 0, "crit_alarm", 0},
                     {"node_hwmon_temp_crit_celsius", core, "temp1", 100, "crit", 100000},
                     {"node_hwmon_temp_crit_celsius", core, "temp2", 100, "crit", 100000},
                     {"node_hwmon_temp_max_celsius", core, "temp1", 84, "max", 84000},
                     {"node_hwmon_temp_max_celsius", core, "temp2", 84, "max", 84000},
                 });
  // Putting chip, sensor and text into one string per label lets a single comparison check the
  // contents, the number and the order of all labels.
  std::vector<std::string> labels;
  for (const HwmonChip& chip : chips.value) {
    for (const HwmonLabel& l : chip.labels)
      labels.push_back(chip.chip + " " + l.sensor + " " + l.text);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "platform_coretemp_0 temp1 Package id 0",
                        "platform_coretemp_0 temp2 Core 0", "platform_nct6775_656 fan1 CPU Fan",
                        "platform_nct6775_656 in0 Vcore", "platform_nct6775_656 temp1 SYSTIN"}));
}

// A chip folder below the tree's class/hwmon, linked from there as the kernel links it.
void Chip(const RootedTree& tree, const std::string& device, const std::string& folder) {
  // The real folder sits below the device, as in sysfs, and class/hwmon gets only a link to it.
  tree.Mkdir("sys/devices/" + device + "/hwmon/" + folder);
  // The target is resolved from sys/class/hwmon, where the link lies, so two steps up lead to sys.
  tree.Symlink("../../devices/" + device + "/hwmon/" + folder, "sys/class/hwmon/" + folder);
}

TEST(Hwmon, ChipsWithoutDevicesOlderDriversAndBadFiles) {
  RootedTree tree;
  // A chip of an older driver keeps its files in the device's folder, which win over the
  // chip's own; the device's name file is not the chip's.
  Chip(tree, "platform/w83627ehf.2576", "hwmon0");
  // Resolved from the real hwmon0 folder, three steps up lead to platform, so the link ends at the
  // w83627ehf.2576 folder and the id becomes platform_w83627ehf_2576.
  tree.Symlink("../../../w83627ehf.2576",
               "sys/devices/platform/w83627ehf.2576/hwmon/hwmon0/device");
  tree.Write("sys/devices/platform/w83627ehf.2576/hwmon/hwmon0/name", "w83627ehf\n");
  // The same file exists in the device's folder with 3000, so the value read tells which of the
  // two won.
  tree.Write("sys/devices/platform/w83627ehf.2576/hwmon/hwmon0/temp1_input", "1000\n");
  tree.Write("sys/devices/platform/w83627ehf.2576/temp1_input", "3000\n");
  // Present only in the device's folder, which shows that the files of both folders are merged.
  tree.Write("sys/devices/platform/w83627ehf.2576/temp2_input", "2000\n");
  tree.Write("sys/devices/platform/w83627ehf.2576/name", "other\n");
  // Without a device: the name, then the folder's own name. A dangling device link counts as
  // none.
  Chip(tree, "virtual", "hwmon1");
  tree.Write("sys/devices/virtual/hwmon/hwmon1/name", "acpitz\n");
  tree.Write("sys/devices/virtual/hwmon/hwmon1/temp1_input", "27800\n");
  Chip(tree, "virtual", "hwmon2");
  // This chip gets no name file, so with its device link dangling only the folder's name is left
  // for the id.
  tree.Write("sys/devices/virtual/hwmon/hwmon2/temp1_input", "4000\n");
  // Three steps up from hwmon2 is sys/devices, which has no "gone".
  tree.Symlink("../../../gone", "sys/devices/virtual/hwmon/hwmon2/device");
  // Files that cannot be read or hold no number are left out, labels are kept as they are.
  Chip(tree, "platform/bad.0", "hwmon3");
  const std::string bad = "sys/devices/platform/bad.0/hwmon/hwmon3/";
  tree.Write(bad + "name", "bad\n");
  // A folder in place of the file makes the read fail even for root, whom permission bits would
  // not stop.
  tree.Mkdir(bad + "temp1_input");
  tree.Write(bad + "temp2_input", "N/A\n");
  // Nothing is left once the line feed is trimmed, so this counts as no number, not as 0.
  tree.Write(bad + "temp3_input", "\n");
  tree.Write(bad + "temp4_input", "-12500\n");
  // A quote, a backslash, an inner line feed and a byte that is not UTF-8 must all come through
  // unescaped; only the final line feed is dropped.
  tree.Write(bad + "temp4_label", "q\"uo\\te\nsecond line\xff\n");
  tree.Symlink("../../../bad.0", bad + "device");
  // Other files of class/hwmon are passed over.
  tree.Write("sys/class/hwmon/README", "not a chip\n");

  auto chips = ReadHwmon(tree.paths());
  // Sensor files that are unreadable or hold no number are skipped without setting an error for
  // the whole read.
  ASSERT_FALSE(chips.err) << chips.err.message();
  ASSERT_EQ(chips.value.size(), 4u);
  const HwmonChip& old = chips.value[0];
  EXPECT_EQ(old.chip, "platform_w83627ehf_2576");
  EXPECT_EQ(old.name, "w83627ehf");
  // Two and not three: temp1 lies in both folders but gives a single reading.
  ASSERT_EQ(old.values.size(), 2u);
  EXPECT_EQ(old.values[0].sensor, "temp1");
  EXPECT_EQ(old.values[0].value, 3000);
  EXPECT_EQ(old.values[1].sensor, "temp2");
  EXPECT_EQ(chips.value[1].chip, "acpitz");
  ASSERT_EQ(chips.value[1].values.size(), 1u);
  EXPECT_EQ(chips.value[1].values[0].value, 27800);
  EXPECT_EQ(chips.value[2].chip, "hwmon2");
  // A missing name file leaves the name empty; the fallback to the folder applies to the id alone.
  EXPECT_EQ(chips.value[2].name, "");
  const HwmonChip& broken = chips.value[3];
  EXPECT_EQ(broken.chip, "platform_bad_0");
  // Of the four temp inputs only temp4 holds a number that can be read.
  ASSERT_EQ(broken.values.size(), 1u);
  EXPECT_EQ(broken.values[0].sensor, "temp4");
  EXPECT_EQ(broken.values[0].value, -12500);
  ASSERT_EQ(broken.labels.size(), 1u);
  EXPECT_EQ(broken.labels[0].text, "q\"uo\\te\nsecond line\xff");
}

TEST(Hwmon, DanglingEntriesFailWithTheOtherChipsAndNoFolderFailsAlone) {
  RootedTree tree;
  Chip(tree, "virtual", "hwmon0");
  tree.Write("sys/devices/virtual/hwmon/hwmon0/temp1_input", "1000\n");
  // The target folder is never created, so the entry dangles. Unlike a plain file in class/hwmon,
  // this counts as an error.
  tree.Symlink("../../devices/virtual/hwmon/hwmon1", "sys/class/hwmon/hwmon1");
  auto chips = ReadHwmon(tree.paths());
  // The error and the chips come back together, so a caller that sees an error may still have
  // usable readings.
  EXPECT_TRUE(chips.err);
  EXPECT_NE(chips.err.message().find("hwmon1"), std::string::npos) << chips.err.message();
  ASSERT_EQ(chips.value.size(), 1u);
  // With neither a device nor a name file, the folder gives the id.
  EXPECT_EQ(chips.value[0].chip, "hwmon0");
  EXPECT_EQ(chips.value[0].values.size(), 1u);

  // A machine without sensors (this development machine): the exporter counts the collector as
  // failed there too.
  auto none = ReadHwmon(RootsBelow(FixturePath("metrics-small")));
  // In contrast to the dangling entry above, the error comes here with no chips at all.
  EXPECT_TRUE(none.err);
  EXPECT_TRUE(none.value.empty());
}

}  // namespace
}  // namespace orbisk::probes::sensors
