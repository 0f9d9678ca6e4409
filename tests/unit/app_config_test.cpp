#include "app/config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orbisk::app {
namespace {

// What the options left before the file is read.
const Conf kFromOptions{3, "cli", 1234};

struct Overlaid {
  Conf conf;
  std::string error;
};

Overlaid Overlay(std::string_view text) {
  Overlaid out{kFromOptions, ""};
  if (Error err = OverlayConfig(text, out.conf)) out.error = err.message();
  return out;
}

void ExpectConf(const Overlaid& got, std::int32_t mode, std::string_view key, std::int32_t port) {
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.conf.Mode, mode);
  EXPECT_EQ(got.conf.Key, key);
  EXPECT_EQ(got.conf.Port, port);
}

TEST(Config, FileOverridesKeyByKey) {
  const struct {
    std::string_view text;
    Conf want;
  } cases[] = {
      {"port: 9000\n", {3, "cli", 9000}},
      {"key: file\nmode: 7\n", {7, "file", 1234}},
      {"mode: 1\nkey: k\nport: 2\n", {1, "k", 2}},
      {"port: 9000", {3, "cli", 9000}},  // no final newline
      {"port: 9000\r\nkey: k\r\n", {3, "k", 9000}},
      {"{port: 9000, key: k}\n", {3, "k", 9000}},
      {"\"port\": 9000\n", {3, "cli", 9000}},
      // Keys match exactly; anything else is ignored.
      {"Port: 9000\nextra: 1\nKEY: x\n", {3, "cli", 1234}},
      {"extra: {deep: [1, 2]}\n", {3, "cli", 1234}},
      // Only the first document counts.
      {"port: 1\n---\nport: 2\n", {3, "cli", 1}},
      // Nothing to read: the options stand.
      {"", {3, "cli", 1234}},
      {"# port: 9000\n\n   # another comment\n", {3, "cli", 1234}},
      {"\n\n", {3, "cli", 1234}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    ExpectConf(Overlay(c.text), c.want.Mode, c.want.Key, c.want.Port);
  }
}

TEST(Config, NullResets) {
  const struct {
    std::string_view text;
    Conf want;
  } cases[] = {
      {"port:\n", {3, "cli", 0}},
      {"port:\nkey: k\n", {3, "k", 0}},
      {"port: ~\n", {3, "cli", 0}},
      {"mode: null\nkey: Null\nport: NULL\n", {0, "", 0}},
      {"key: !!null\n", {3, "", 1234}},
      // A document that is null as a whole resets all three.
      {"~\n", {0, "", 0}},
      {"null\n", {0, "", 0}},
      {"---\n", {0, "", 0}},
      {"--- # nothing here\n", {0, "", 0}},
      // Quoted, these are texts, not nulls.
      {"key: \"null\"\n", {3, "null", 1234}},
      {"key: ''\n", {3, "", 1234}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    ExpectConf(Overlay(c.text), c.want.Mode, c.want.Key, c.want.Port);
  }
}

TEST(Config, KeyKeepsTheTextAsWritten) {
  const struct {
    std::string_view text;
    std::string_view key;
  } cases[] = {
      {"key: 0123\n", "0123"},
      {"key: true\n", "true"},
      {"key: 1e3\n", "1e3"},
      {"key: 0x1F\n", "0x1F"},
      {"key: 1_000\n", "1_000"},
      {"key: \"quoted # not a comment\"\n", "quoted # not a comment"},
      {"key: 'it''s'\n", "it's"},
      {"key: \"a\\\"b\"\n", "a\"b"},
      {"key: !!str 42\n", "42"},
      {"key: !custom x\n", "x"},
      {"key: s3cr\xc3\xa9t\n", "s3cr\xc3\xa9t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    ExpectConf(Overlay(c.text), 3, c.key, 1234);
  }
}

TEST(Config, IntegerForms) {
  const struct {
    std::string_view value;
    std::int32_t port;
  } cases[] = {
      {"0", 0},
      {"8080", 8080},
      {"+12", 12},
      {"-5", -5},
      {"0x1F90", 8080},
      {"0o17", 15},
      // A leading zero is decimal in the file (the command line reads it as octal).
      {"017", 17},
      {"09", 9},
      {"-017", -17},
      {"+0_8", 8},
      {"000", 0},
      {"0002147483647", 2147483647},
      {"0b101", 5},
      {"1_000", 1000},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      // A number with a fraction is cut toward zero.
      {"8080.9", 8080},
      {"-8080.9", -8080},
      {"0.5", 0},
      {".5", 0},
      {"1e3", 1000},
      {"1.5E2", 150},
      {"08", 8},
      {"017.9", 17},
      {"!!int 8080", 8080},
      {"!!float 80.5", 80},
  };
  // mode and port read integers alike; port takes only the ports a socket can have.
  for (const auto& c : cases) {
    std::string mode = "mode: " + std::string(c.value) + "\n";
    SCOPED_TRACE(mode);
    ExpectConf(Overlay(mode), c.port, "cli", 1234);
    std::string port = "port: " + std::string(c.value) + "\n";
    SCOPED_TRACE(port);
    if (c.port >= 0 && c.port <= 65535) {
      ExpectConf(Overlay(port), 3, "cli", c.port);
    } else {
      // Long values are cut, as in every error line.
      EXPECT_TRUE(Overlay(port).error.starts_with(
          "yaml: unmarshal errors:\n  line 1: port must be from 0 to 65535, not `"))
          << Overlay(port).error;
    }
  }
}

TEST(Config, PortIsFromZeroTo65535) {
  const struct {
    std::string_view text;
    std::string_view error;  // empty: taken
    std::int32_t port;
  } cases[] = {
      {"port: 0\n", "", 0},  // the system chooses one
      {"port: 1\n", "", 1},
      {"port: 65535\n", "", 65535},
      {"port: 0xFFFF\n", "", 65535},
      {"port: 65536\n", "line 1: port must be from 0 to 65535, not `65536`", 1234},
      {"port: 70000\n", "line 1: port must be from 0 to 65535, not `70000`", 1234},
      {"key: k\nport: -1\n", "line 2: port must be from 0 to 65535, not `-1`", 1234},
      {"port: 70000.5\n", "line 1: port must be from 0 to 65535, not `70000.5`", 1234},
      // The key pasted into the wrong setting stays masked.
      {"key: 99999\nport: 99999\n", "line 2: port must be from 0 to 65535, not `******`", 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Overlaid got = Overlay(c.text);
    EXPECT_EQ(got.error,
              c.error.empty() ? "" : "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_EQ(got.conf.Port, c.port);
  }
}

TEST(Config, ValuesThatDoNotFitTheirField) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"port: abc\n", "line 1: cannot unmarshal !!str `abc` into int32"},
      {"mode: 1\n\nport: \"8080\"\n", "line 3: cannot unmarshal !!str `8080` into int32"},
      {"port: true\n", "line 1: cannot unmarshal !!bool `true` into int32"},
      {"port: 2147483648\n", "line 1: cannot unmarshal !!int `2147483648` into int32"},
      {"port: -2147483649\n", "line 1: cannot unmarshal !!int `-214748...` into int32"},
      {"port: 09999999999\n", "line 1: cannot unmarshal !!int `0999999...` into int32"},
      {"port: 019a\n", "line 1: cannot unmarshal !!str `019a` into int32"},
      {"port: 1e10\n", "line 1: cannot unmarshal !!float `1e10` into int32"},
      {"port: .inf\n", "line 1: cannot unmarshal !!float `.inf` into int32"},
      {"mode: .NaN\n", "line 1: cannot unmarshal !!float `.NaN` into int32"},
      {"port: !!int abc\n", "line 1: cannot unmarshal !!int `abc` into int32"},
      {"port: !!int 1.5\n", "line 1: cannot unmarshal !!int `1.5` into int32"},
      {"port: !!bool 1\n", "line 1: cannot unmarshal !!bool `1` into int32"},
      {"port: !local 1\n", "line 1: cannot unmarshal !local `1` into int32"},
      {"port: 0x\n", "line 1: cannot unmarshal !!str `0x` into int32"},
      {"port: _1\n", "line 1: cannot unmarshal !!str `_1` into int32"},
      // Values of 11 or more characters are cut to 7, counted in characters.
      {"port: abcdefghij\n", "line 1: cannot unmarshal !!str `abcdefghij` into int32"},
      {"port: abcdefghijk\n", "line 1: cannot unmarshal !!str `abcdefg...` into int32"},
      {"port: \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\n",
       "line 1: cannot unmarshal !!str "
       "`\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9...` into int32"},
      // Mappings and sequences fit none of the fields and show no value.
      {"port: [1, 2]\n", "line 1: cannot unmarshal !!seq into int32"},
      {"key:\n  - a\n", "line 2: cannot unmarshal !!seq into string"},
      {"key: {a: 1}\n", "line 1: cannot unmarshal !!map into string"},
      {"mode:\n  a: 1\n", "line 2: cannot unmarshal !!map into int32"},
      // The top level must be a mapping.
      {"- port: 1\n", "line 1: cannot unmarshal !!seq into config"},
      // A bare scalar may be the key itself: its text is never shown.
      {"hello\n", "line 1: cannot unmarshal !!str `******` into config"},
      {"8080\n", "line 1: cannot unmarshal !!int `******` into config"},
      {"&a [*a]\n", "line 1: cannot unmarshal !!seq into config"},
      // A key given twice is an error, whichever key it is.
      {"port: 1\nkey: a\nport: 2\n", "line 3: mapping key \"port\" already defined at line 1"},
      {"extra: 1\n'extra': 2\n", "line 2: mapping key \"extra\" already defined at line 1"},
      // Every offending value is listed, in the order of the file.
      {"mode: x\nkey: [1]\nport: y\n",
       "line 1: cannot unmarshal !!str `x` into int32\n"
       "  line 2: cannot unmarshal !!seq into string\n"
       "  line 3: cannot unmarshal !!str `y` into int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Overlaid got = Overlay(c.text);
    EXPECT_EQ(got.error, "yaml: unmarshal errors:\n  " + std::string(c.error));
    // Nothing of a file with errors is taken over, not even its valid values.
    EXPECT_EQ(got.conf.Mode, kFromOptions.Mode);
    EXPECT_EQ(got.conf.Key, kFromOptions.Key);
    EXPECT_EQ(got.conf.Port, kFromOptions.Port);
  }
}

TEST(Config, ErrorLinesNeverShowTheKey) {
  // Through an alias another setting holds the key's own node; its error line must show the
  // mask, as it must for the key's text pasted into the wrong setting. (yaml-cpp gives an alias
  // the line of its anchor.)
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"key: &k s3cretvalue\nport: *k\n", "line 1: cannot unmarshal !!str `******` into int32"},
      {"key: &k s3cret\nmode: *k\n", "line 1: cannot unmarshal !!str `******` into int32"},
      {"port: &p s3cret\nkey: *p\n", "line 1: cannot unmarshal !!str `******` into int32"},
      {"key: &k \"s3cret\"\nui: *k\n", "line 1: cannot unmarshal !!str `******` into bool"},
      {"key: &k !!int 90000\nlsb_cache_seconds: *k\n",
       "line 1: lsb_cache_seconds must be from 0 to 86400, not `******`"},
      {"key: s3cretvalue\nport: s3cretvalue\n",
       "line 2: cannot unmarshal !!str `******` into int32"},
      {"key: &k s3cret\n*k : 1\n*k : 2\n", "line 1: mapping key ****** already defined at line 1"},
      // A collection shows no value, and other values show theirs.
      {"key: &k s3cret\nport: [*k]\n", "line 2: cannot unmarshal !!seq into int32"},
      {"key: s3cret\nport: other\n", "line 2: cannot unmarshal !!str `other` into int32"},
      {"key:\nport: x\n", "line 2: cannot unmarshal !!str `x` into int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Overlaid got = Overlay(c.text);
    EXPECT_EQ(got.error, "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_EQ(got.error.find("s3cret"), std::string::npos);
  }
}

TEST(Config, LsbCacheSecondsIsAnIntegerUpToADay) {
  const struct {
    std::string_view value;
    std::int32_t seconds;
  } cases[] = {
      {"300", 300},    {"0", 0},       {"86400", 86400}, {"0x12C", 300},
      {"1_800", 1800}, {"300.9", 300}, {"-0.5", 0},  // cut toward zero first, then checked
      {"", 0},         {"~", 0},       {"null", 0},  // a null value resets it
  };
  for (const auto& c : cases) {
    std::string text = "lsb_cache_seconds: " + std::string(c.value) + "\n";
    SCOPED_TRACE(text);
    Conf conf = kFromOptions;
    conf.LsbCacheSeconds = 60;
    ASSERT_FALSE(OverlayConfig(text, conf));
    EXPECT_EQ(conf.LsbCacheSeconds, c.seconds);
    EXPECT_EQ(conf.Port, kFromOptions.Port);
  }
  // Absent, it stays as it was; a null document resets it with the rest.
  Conf conf = kFromOptions;
  conf.LsbCacheSeconds = 60;
  ASSERT_FALSE(OverlayConfig("port: 1\n", conf));
  EXPECT_EQ(conf.LsbCacheSeconds, 60);
  ASSERT_FALSE(OverlayConfig("~\n", conf));
  EXPECT_EQ(conf.LsbCacheSeconds, 0);
}

TEST(Config, LsbCacheSecondsErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"lsb_cache_seconds: 86401\n",
       "line 1: lsb_cache_seconds must be from 0 to 86400, not `86401`"},
      {"port: 1\nlsb_cache_seconds: -1\n",
       "line 2: lsb_cache_seconds must be from 0 to 86400, not `-1`"},
      // The value is shown as written.
      {"lsb_cache_seconds: 1e5\n", "line 1: lsb_cache_seconds must be from 0 to 86400, not `1e5`"},
      {"lsb_cache_seconds: 0x7fffffff\n",
       "line 1: lsb_cache_seconds must be from 0 to 86400, not `0x7fffffff`"},
      // What does not fit its type is reported as for the other integers.
      {"lsb_cache_seconds: 2147483648\n", "line 1: cannot unmarshal !!int `2147483648` into int32"},
      {"lsb_cache_seconds: five\n", "line 1: cannot unmarshal !!str `five` into int32"},
      {"lsb_cache_seconds: \"300\"\n", "line 1: cannot unmarshal !!str `300` into int32"},
      {"lsb_cache_seconds: true\n", "line 1: cannot unmarshal !!bool `true` into int32"},
      {"lsb_cache_seconds: [300]\n", "line 1: cannot unmarshal !!seq into int32"},
      {"lsb_cache_seconds: 1\nlsb_cache_seconds: 2\n",
       "line 2: mapping key \"lsb_cache_seconds\" already defined at line 1"},
      {"port: x\nlsb_cache_seconds: 90000\n",
       "line 1: cannot unmarshal !!str `x` into int32\n"
       "  line 2: lsb_cache_seconds must be from 0 to 86400, not `90000`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.LsbCacheSeconds = 60;
    Error err = OverlayConfig(c.text, conf);
    EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
    // Nothing of the file is taken over.
    EXPECT_EQ(conf.LsbCacheSeconds, 60);
    EXPECT_EQ(conf.Port, kFromOptions.Port);
  }
}

// `ui` switches the status page on: a YAML boolean, reset by null like every other key.
TEST(Config, UiSwitch) {
  const struct {
    std::string_view text;
    bool before;
    bool ui;
    std::string_view error;
  } cases[] = {
      {"ui: true\n", false, true, ""},
      {"ui: True\n", false, true, ""},
      {"ui: TRUE\n", false, true, ""},
      {"ui: !!bool true\n", false, true, ""},
      {"ui: false\n", true, false, ""},
      {"ui: FALSE\n", true, false, ""},
      {"ui:\n", true, false, ""},
      {"ui: ~\n", true, false, ""},
      {"~\n", true, false, ""},
      // Absent, it keeps what it was.
      {"port: 1\n", true, true, ""},
      {"", true, true, ""},
      // Only true and false are booleans; a file with an error changes nothing.
      {"ui: 1\n", true, true, "line 1: cannot unmarshal !!int `1` into bool"},
      {"ui: yes\n", false, false, "line 1: cannot unmarshal !!str `yes` into bool"},
      {"ui: on\n", false, false, "line 1: cannot unmarshal !!str `on` into bool"},
      {"ui: \"true\"\n", false, false, "line 1: cannot unmarshal !!str `true` into bool"},
      {"ui: !!bool yes\n", false, false, "line 1: cannot unmarshal !!bool `yes` into bool"},
      {"ui: [true]\n", false, false, "line 1: cannot unmarshal !!seq into bool"},
      {"port: 2\nui: 0\n", false, false, "line 2: cannot unmarshal !!int `0` into bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.Ui = c.before;
    Error err = OverlayConfig(c.text, conf);
    EXPECT_EQ(err ? err.message() : "",
              c.error.empty() ? "" : "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_EQ(conf.Ui, c.ui);
  }
}

TEST(Config, MetricsIsABoolean) {
  const struct {
    std::string_view text;
    bool metrics;
  } cases[] = {
      {"metrics: true\n", true},   {"metrics: True\n", true},   {"metrics: TRUE\n", true},
      {"metrics: false\n", false}, {"metrics: False\n", false}, {"metrics: !!bool true\n", true},
      {"metrics:\n", false},       {"metrics: ~\n", false},     {"metrics: null\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.Metrics = !c.metrics;
    ASSERT_FALSE(OverlayConfig(c.text, conf));
    EXPECT_EQ(conf.Metrics, c.metrics);
    EXPECT_EQ(conf.Port, kFromOptions.Port);
  }
  // Absent, it stays as it was; a null document resets it with the rest.
  Conf conf = kFromOptions;
  conf.Metrics = true;
  ASSERT_FALSE(OverlayConfig("port: 1\n", conf));
  EXPECT_TRUE(conf.Metrics);
  ASSERT_FALSE(OverlayConfig("~\n", conf));
  EXPECT_FALSE(conf.Metrics);
  EXPECT_FALSE(kFromOptions.Metrics);  // off unless the file says so
}

TEST(Config, MetricsErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"metrics: yes\n", "line 1: cannot unmarshal !!str `yes` into bool"},
      {"metrics: 1\n", "line 1: cannot unmarshal !!int `1` into bool"},
      {"metrics: \"true\"\n", "line 1: cannot unmarshal !!str `true` into bool"},
      {"metrics: [true]\n", "line 1: cannot unmarshal !!seq into bool"},
      {"metrics: !!bool yes\n", "line 1: cannot unmarshal !!bool `yes` into bool"},
      {"metrics: {on: 1}\n", "line 1: cannot unmarshal !!map into bool"},
      {"metrics: true\nmetrics: false\n",
       "line 2: mapping key \"metrics\" already defined at line 1"},
      {"port: x\nmetrics: 0.5\n",
       "line 1: cannot unmarshal !!str `x` into int32\n"
       "  line 2: cannot unmarshal !!float `0.5` into bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    Error err = OverlayConfig(c.text, conf);
    EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_FALSE(conf.Metrics);
    EXPECT_EQ(conf.Port, kFromOptions.Port);
  }
}

TEST(Config, MetricsExcludeListsCollectors) {
  using Names = std::vector<std::string>;
  const struct {
    std::string_view text;
    Names excluded;
  } cases[] = {
      {"metrics_exclude: [diskstats, netstat]\n", {"diskstats", "netstat"}},
      {"metrics_exclude:\n  - timex\n  - \"arp\"\n", {"timex", "arp"}},
      {"metrics_exclude: [cpu, cpu]\n", {"cpu"}},  // once is enough
      {"metrics_exclude: []\n", {}},
      {"metrics_exclude:\n", {}},
      {"metrics_exclude: ~\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.MetricsExclude = {"stat"};
    ASSERT_FALSE(OverlayConfig(c.text, conf));
    EXPECT_EQ(conf.MetricsExclude, c.excluded);
  }
  EXPECT_TRUE(kFromOptions.MetricsExclude.empty());  // none excluded unless the file says so
}

TEST(Config, MetricsExcludeErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"metrics_exclude: diskstats\n", "line 1: cannot unmarshal !!str `diskstats` into []string"},
      {"metrics_exclude: {a: 1}\n", "line 1: cannot unmarshal !!map into []string"},
      {"metrics_exclude: [[cpu]]\n", "line 1: cannot unmarshal !!seq into string"},
      {"metrics_exclude:\n  - cpu\n  - disks\n",
       "line 3: metrics_exclude: no collector \"disks\" (the collectors are cpu, meminfo, netdev, "
       "stat, loadavg, uname, os, diskstats, pressure, vmstat, filefd, entropy, conntrack, "
       "netstat, sockstat, softnet, arp, udp_queues, netclass, thermal_zone, hwmon, cpufreq, "
       "filesystem, time, timex, textfile)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    Error err = OverlayConfig(c.text, conf);
    EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_TRUE(conf.MetricsExclude.empty());
  }
}

// What the file says for every boolean setting: only the words true and false, written plain. A
// tag may name the type, but quotes or a block make the value text, whatever the tag.
TEST(Config, BooleansAreThePlainWordsOnly) {
  const struct {
    std::string_view value;
    std::optional<bool> want;  // nullopt: refused with `error`
    std::string_view error;
  } cases[] = {
      {"true", true, ""},
      {"!!bool true", true, ""},
      {"!!bool False", false, ""},
      {"!<tag:yaml.org,2002:bool> TRUE", true, ""},
      {"&b true", true, ""},
      {"!!bool # why\n  true", true, ""},
      {"\"true\"", std::nullopt, "cannot unmarshal !!str `true` into bool"},
      {"!!bool \"true\"", std::nullopt, "cannot unmarshal !!bool `true` into bool"},
      {"!!bool 'false'", std::nullopt, "cannot unmarshal !!bool `false` into bool"},
      {"&b !!bool \"true\"", std::nullopt, "cannot unmarshal !!bool `true` into bool"},
      {"!!bool # why\n  \"true\"", std::nullopt, "cannot unmarshal !!bool `true` into bool"},
      {"!!bool |-\n  true", std::nullopt, "cannot unmarshal !!bool `true` into bool"},
      {"!!bool >-\n  true", std::nullopt, "cannot unmarshal !!bool `true` into bool"},
  };
  for (const char* name : {"ui", "metrics", "network_tests"}) {
    for (const auto& c : cases) {
      const std::string text = std::string(name) + ": " + std::string(c.value) + "\n";
      SCOPED_TRACE(text);
      Conf conf = kFromOptions;
      conf.Ui = conf.Metrics = conf.NetworkTests = !c.want.value_or(false);
      const Conf before = conf;
      Error err = OverlayConfig(text, conf);
      const bool Conf::*field = std::string_view(name) == "ui"        ? &Conf::Ui
                                : std::string_view(name) == "metrics" ? &Conf::Metrics
                                                                      : &Conf::NetworkTests;
      if (c.want) {
        EXPECT_FALSE(err) << err.message();
        EXPECT_EQ(conf.*field, *c.want);
      } else {
        EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  line 1: " + std::string(c.error));
        EXPECT_EQ(conf.*field, before.*field);
      }
    }
  }
  Conf conf = kFromOptions;
  // A byte order mark before the text moves nothing.
  EXPECT_EQ(OverlayConfig("\xEF\xBB\xBFui: !!bool \"true\"\n", conf).message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into bool");
  EXPECT_FALSE(OverlayConfig("\xEF\xBB\xBFmetrics: !!bool true\n", conf));
  EXPECT_TRUE(conf.Metrics);
  // Through an alias, the anchor's node decides.
  EXPECT_EQ(OverlayConfig("x: &b !!bool \"true\"\nui: *b\n", conf).message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into bool");
  EXPECT_FALSE(OverlayConfig("x: &b true\nui: *b\n", conf));
  EXPECT_TRUE(conf.Ui);
}

TEST(Config, SyntaxErrorsNameTheLine) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"port: 80\n  key: x\n", "yaml-cpp: error at line 2, column 6: illegal map value"},
      {"a: [1, 2\n", "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
      {"port: 1\n- x\n", "yaml-cpp: error at line 2, column 1: end of map not found"},
      {"port: *nowhere\n",
       "yaml-cpp: error at line 1, column 7: the referenced anchor is not defined"},
      {"port: 1\n---\nkey: [\n",
       "yaml-cpp: error at line 4, column 1: end of sequence flow not found"},
      // A comma where a document should begin; the reader alone would never finish.
      {",\n", "yaml-cpp: error at line 1, column 1: illegal flow entry"},
      {"[a], b\n", "yaml-cpp: error at line 1, column 4: illegal flow entry"},
      {"port: 1\n---\n, x\n", "yaml-cpp: error at line 3, column 1: illegal flow entry"},
      // A quote that is never closed would otherwise swallow the rest of the file.
      {"key: \"unterminated\nmode: 1\n",
       "yaml-cpp: error at line 1, column 6: illegal EOF in scalar"},
      {"mode: 1\nkey: 'it''s\n", "yaml-cpp: error at line 2, column 6: illegal EOF in scalar"},
      {"key: !!str &k \"open\n", "yaml-cpp: error at line 1, column 6: illegal EOF in scalar"},
      {"x: [\"a\", 'b']\nkey: \"a\\\"\n",
       "yaml-cpp: error at line 2, column 6: illegal EOF in scalar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Overlay(c.text).error, c.error);
  }
}

TEST(Config, TlsPathsAreTexts) {
  const struct {
    std::string_view text;
    std::string_view cert, key, client_ca;
  } cases[] = {
      {"tls_cert: /etc/orbisk/tls.crt\ntls_key: /etc/orbisk/tls.key\n", "/etc/orbisk/tls.crt",
       "/etc/orbisk/tls.key", ""},
      {"tls_cert: a.crt\ntls_key: 'a.key'\ntls_client_ca: \"fleet ca.pem\"\n", "a.crt", "a.key",
       "fleet ca.pem"},
      // Any scalar is its text as written.
      {"tls_cert: 0123\ntls_key: true\n", "0123", "true", ""},
      // No value, or an empty one, is no file: the pair is off together.
      {"tls_cert:\ntls_key: ~\ntls_client_ca: null\n", "", "", ""},
      {"tls_cert: ''\ntls_key: \"\"\n", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.TlsCert = "old.crt";  // as if set before, to see a reset
    conf.TlsKey = "old.key";
    conf.TlsClientCa = c.client_ca.empty() ? "" : "old-ca.pem";
    Error err = OverlayConfig(c.text, conf);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(conf.TlsCert, c.cert);
    EXPECT_EQ(conf.TlsKey, c.key);
    EXPECT_EQ(conf.TlsClientCa, c.client_ca);
    EXPECT_EQ(conf.Port, kFromOptions.Port);
  }
  // Absent keys leave the fields alone; a null document resets them with the rest.
  Conf conf = kFromOptions;
  ASSERT_FALSE(OverlayConfig("tls_cert: c\ntls_key: k\ntls_client_ca: ca\n", conf));
  ASSERT_FALSE(OverlayConfig("port: 1\n", conf));
  EXPECT_EQ(conf.TlsCert, "c");
  ASSERT_FALSE(OverlayConfig("~\n", conf));
  EXPECT_EQ(conf.TlsCert, "");
  EXPECT_EQ(conf.TlsKey, "");
  EXPECT_EQ(conf.TlsClientCa, "");
}

TEST(Config, TlsKeysComeAsAPair) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"tls_cert: a.crt\n", "line 1: tls_cert needs tls_key as well"},
      {"port: 1\ntls_key: a.key\n", "line 2: tls_key needs tls_cert as well"},
      {"tls_cert: a.crt\ntls_key:\n", "line 1: tls_cert needs tls_key as well"},
      {"tls_client_ca: ca.pem\n", "line 1: tls_client_ca needs tls_cert and tls_key"},
      {"tls_key: a.key\ntls_client_ca: ca.pem\n",
       "line 1: tls_key needs tls_cert as well\n"
       "  line 2: tls_client_ca needs tls_cert and tls_key"},
      // Values that are not texts are reported as for the key.
      {"tls_cert: [a.crt]\ntls_key: a.key\n", "line 1: cannot unmarshal !!seq into string"},
      {"tls_cert: a.crt\ntls_key: {file: a.key}\n", "line 2: cannot unmarshal !!map into string"},
      {"tls_cert: a\ntls_key: b\ntls_cert: c\n",
       "line 3: mapping key \"tls_cert\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    Error err = OverlayConfig(c.text, conf);
    EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_EQ(conf.TlsCert, "");
    EXPECT_EQ(conf.TlsKey, "");
  }
}

// Each level refers twice to the one before: walked naively that is 2^40 scalars.
TEST(Config, SharedAliasesAreCheckedOnce) {
  std::string text = "l0: &l0 [\"x\", 'y']\n";
  for (int i = 1; i <= 40; ++i) {
    std::string prev = "l" + std::to_string(i - 1);
    text +=
        "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*" + prev + ", *" + prev + "]\n";
  }
  text += "port: 9\n";
  ExpectConf(Overlay(text), 3, "cli", 9);
}

TEST(Config, NetworkTestsSwitch) {
  const struct {
    std::string_view text;
    bool start;  // the value before the file is read
    bool want;
    std::string_view error;
  } cases[] = {
      {"port: 1\n", false, false, ""},  // absent: off, or as it was
      {"port: 1\n", true, true, ""},
      {"network_tests: true\n", false, true, ""},
      {"network_tests: True\n", false, true, ""},
      {"network_tests: TRUE\n", false, true, ""},
      {"network_tests: !!bool true\n", false, true, ""},
      {"network_tests: false\n", true, false, ""},
      {"network_tests: FALSE\n", true, false, ""},
      {"network_tests:\n", true, false, ""},
      {"network_tests: ~\n", true, false, ""},
      {"~\n", true, false, ""},  // a null document resets every field
      {"Network_tests: true\n", false, false, ""},
      {"network_tests: yes\n", false, false, "line 1: cannot unmarshal !!str `yes` into bool"},
      {"network_tests: 1\n", false, false, "line 1: cannot unmarshal !!int `1` into bool"},
      {"network_tests: \"true\"\n", false, false,
       "line 1: cannot unmarshal !!str `true` into bool"},
      {"network_tests: [true]\n", false, false, "line 1: cannot unmarshal !!seq into bool"},
      {"network_tests: true\nnetwork_tests: false\n", false, false,
       "line 2: mapping key \"network_tests\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.NetworkTests = c.start;
    Error err = OverlayConfig(c.text, conf);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
    }
    EXPECT_EQ(conf.NetworkTests, c.want);
  }
}

// `allowed_origins`: a list of origins, kept in canonical form; null empties it; values that are
// no origin stop start-up, naming the line.
TEST(Config, AllowedOriginsIsAListOfOrigins) {
  using Origins = std::vector<std::string>;
  const Origins before{"https://before.example"};
  const struct {
    std::string_view text;
    Origins want;  // unchanged when there is an error
    std::string_view error;
  } cases[] = {
      {"port: 1\n", before, ""},  // absent: as it was
      {"allowed_origins:\n  - https://dash.example:8443\n  - http://Grafana.Example\n",
       {"https://dash.example:8443", "http://grafana.example"},
       ""},
      {"allowed_origins: [HTTPS://dash.example:443, 'http://[::1]:080', http://h:443]\n",
       {"https://dash.example", "http://[::1]", "http://h:443"},
       ""},
      {"allowed_origins: []\n", {}, ""},
      {"allowed_origins:\n", {}, ""},
      {"allowed_origins: ~\n", {}, ""},
      {"~\n", {}, ""},  // a null document resets every field
      {"allowed_origins: https://dash.example\n", before,
       "line 1: cannot unmarshal !!str `https:/...` into []string"},
      {"allowed_origins: {a: b}\n", before, "line 1: cannot unmarshal !!map into []string"},
      {"allowed_origins:\n  - [https://a.example]\n", before,
       "line 2: cannot unmarshal !!seq into string"},
      {"allowed_origins:\n  - https://ui.example/\n", before,
       "line 2: allowed_origins takes origins such as https://dash.example:8443, not "
       "`https:/...`"},
      {"allowed_origins: [null]\n", before,
       "line 1: allowed_origins takes origins such as https://dash.example:8443, not ``"},
      {"allowed_origins: ['null', '*', a.example]\n", before,
       "line 1: allowed_origins takes origins such as https://dash.example:8443, not `null`\n"
       "  line 1: allowed_origins takes origins such as https://dash.example:8443, not `*`\n"
       "  line 1: allowed_origins takes origins such as https://dash.example:8443, not "
       "`a.example`"},
      {"allowed_origins: [http://a:0, http://a:65536, http://:80, http://a@b]\n", before,
       "line 1: allowed_origins takes origins such as https://dash.example:8443, not "
       "`http://a:0`\n"
       "  line 1: allowed_origins takes origins such as https://dash.example:8443, not "
       "`http://...`\n"  // a value of 11 characters or more is cut, as in every error line
       "  line 1: allowed_origins takes origins such as https://dash.example:8443, not "
       "`http://:80`\n"
       "  line 1: allowed_origins takes origins such as https://dash.example:8443, not "
       "`http://a@b`"},
      // The access key, reached through an alias, is never shown.
      {"key: &k s3cret-value\nallowed_origins: [*k]\n", before,
       "line 1: allowed_origins takes origins such as https://dash.example:8443, not `******`"},
      {"key: &k s3cret-value\nallowed_origins: *k\n", before,
       "line 1: cannot unmarshal !!str `******` into []string"},
      {"allowed_origins: []\nallowed_origins: []\n", before,
       "line 2: mapping key \"allowed_origins\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.AllowedOrigins = before;
    Error err = OverlayConfig(c.text, conf);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
    }
    EXPECT_EQ(conf.AllowedOrigins, c.want);
  }
}

TEST(Config, ListenIsAListOfAddresses) {
  using Addresses = std::vector<std::string>;
  const struct {
    std::string_view text;
    Addresses listen;
  } cases[] = {
      {"listen: [127.0.0.1]\n", {"127.0.0.1"}},
      {"listen:\n  - ::1\n  - 10.0.0.5\n", {"::1", "10.0.0.5"}},
      {"listen: [0.0.0.0, \"::\"]\n", {"0.0.0.0", "::"}},
      // Kept in canonical form, each once.
      {"listen: [\"0:0:0:0:0:0:0:1\", ::1, 127.0.0.1, 127.0.0.1]\n", {"::1", "127.0.0.1"}},
      {"listen: [\"::FFFF:10.0.0.5\"]\n", {"10.0.0.5"}},
      {"listen: [\"2001:DB8::0:1\"]\n", {"2001:db8::1"}},
      // Null: back to every address.
      {"listen:\n", {}},
      {"listen: ~\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.Listen = {"192.0.2.1"};
    ASSERT_FALSE(OverlayConfig(c.text, conf));
    EXPECT_EQ(conf.Listen, c.listen);
  }
  EXPECT_TRUE(kFromOptions.Listen.empty());  // every address unless the file says otherwise
}

TEST(Config, ListenErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"listen: 127.0.0.1\n", "line 1: cannot unmarshal !!str `127.0.0.1` into []string"},
      {"listen: {a: 1}\n", "line 1: cannot unmarshal !!map into []string"},
      {"listen: []\n",
       "line 1: listen needs at least one address; leave it out to listen on every address"},
      {"listen: [[127.0.0.1]]\n", "line 1: cannot unmarshal !!seq into string"},
      {"listen: [~]\n", "line 1: cannot unmarshal !!null into string"},
      {"listen:\n  - ::1\n  - localhost\n",
       "line 3: listen takes IP addresses such as 127.0.0.1 or ::1, not \"localhost\""},
      // A port, brackets, a zone, a prefix or a short form: none is an address.
      {"listen: [\"127.0.0.1:8080\"]\n",
       "line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not \"127.0.0.1:8080\""},
      {"listen: [\"[::1]\"]\n",
       "line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not \"[::1]\""},
      {"listen: [\"fe80::1%eth0\"]\n",
       "line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not \"fe80::1%eth0\""},
      {"listen: [10.0.0.0/8]\n",
       "line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not \"10.0.0.0/8\""},
      {"listen: [127.1]\n",
       "line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not \"127.1\""},
      {"listen: [\" 127.0.0.1\"]\n",
       "line 1: listen takes IP addresses such as 127.0.0.1 or ::1, not \" 127.0.0.1\""},
      // The key pasted here by mistake is not shown.
      {"key: s3cret\nlisten: [s3cret]\n",
       "line 2: listen takes IP addresses such as 127.0.0.1 or ::1, not ******"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    Error err = OverlayConfig(c.text, conf);
    EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_TRUE(conf.Listen.empty());
  }
}

TEST(Config, HostRootIsAnAbsolutePath) {
  const struct {
    std::string_view text;
    std::string_view error;  // empty: taken
    std::string_view host_root;
  } cases[] = {
      {"host_root: /host/root\n", "", "/host/root"},
      {"host_root: \"/host/with space\"\n", "", "/host/with space"},
      {"host_root:\n", "", ""},
      {"host_root: \"\"\n", "", ""},
      {"host_root: host/root\n", "line 1: host_root must be an absolute path, not \"host/root\"",
       "/old"},
      {"host_root: ./root\n", "line 1: host_root must be an absolute path, not \"./root\"", "/old"},
      {"host_root: [/a]\n", "line 1: cannot unmarshal !!seq into string", "/old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf = kFromOptions;
    conf.HostRoot = "/old";
    Error err = OverlayConfig(c.text, conf);
    EXPECT_EQ(err.message(),
              c.error.empty() ? "" : "yaml: unmarshal errors:\n  " + std::string(c.error));
    EXPECT_EQ(conf.HostRoot, c.host_root);
  }
}

}  // namespace
}  // namespace orbisk::app
