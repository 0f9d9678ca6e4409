/*
 * Feeds argument lists to ParseOptions and checks the values it fills in, the exit status and the
 * text meant for standard error. A list that parses leaves exit_status testing false and the text
 * empty; a faulty one gives status 2 with one message line and the option listing; a request for
 * help gives 0 and the listing alone. ParseBool and UsageListing are also tested directly.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orbisk::app {
namespace {

// Compared character for character, tabs included, so a changed option or description must be
// changed here too. Only -port shows a default, and -v has its description on its own line because
// it takes no separate value.
constexpr std::string_view kListing =
    "Usage of prog:\n"
    "  -c string\n"
    "    \tconfig path\n"
    "  -key string\n"
    "    \taccess key\n"
    "  -mode int\n"
    "    \taccess mode\n"
    "  -port int\n"
    "    \tport (default 8080)\n"
    "  -v\tshow version\n";

struct Parsed {
  StartupValues values;
  OptionsOutcome outcome;
};

// Starts from a fresh StartupValues on each call, so no row sees what an earlier one set and the
// untouched fields show the defaults, such as port 8080.
Parsed Parse(const std::vector<std::string_view>& args) {
  Parsed parsed;
  parsed.outcome = ParseOptions("prog", args, parsed.values);
  return parsed;
}

// A repeated option keeps its last value, and a value is split off at the first equals sign, so
// -key=a=b gives a=b. After -key even "--" is taken as the value instead of ending the options.
// Ports 70000 and -5 are accepted at this stage, since the port range is checked later, in
// RunMain.
TEST(Options, ValuesReachTheirTargets) {
  const struct {
    std::vector<std::string_view> args;
    // Each row states all five results, so an option that wrote to the wrong target would show up
    // as well.
    std::int32_t mode;
    std::string key;
    std::int32_t port;
    std::string path;
    bool version;
  } cases[] = {
      {{}, 0, "", 8080, "", false},
      {{"-v"}, 0, "", 8080, "", true},
      {{"--v=true"}, 0, "", 8080, "", true},
      {{"-v=false"}, 0, "", 8080, "", false},
      {{"-v=F", "-port=1"}, 0, "", 1, "", false},
      // The value of -v cannot be separate: "false" is the first operand and ends parsing.
      {{"-v", "false", "-port", "1"}, 0, "", 8080, "", true},
      {{"extra", "-v"}, 0, "", 8080, "", false},
      {{"-", "-v"}, 0, "", 8080, "", false},
      {{"--", "-v"}, 0, "", 8080, "", false},
      {{"-port", "1", "--", "-port", "2"}, 0, "", 1, "", false},
      {{"-port", "0x1F90"}, 0, "", 8080, "", false},
      {{"-port=70000"}, 0, "", 70000, "", false},
      {{"-port=-5"}, 0, "", -5, "", false},
      {{"-port", "-5"}, 0, "", -5, "", false},  // the next argument is the value, hyphen or not
      {{"--port", "9"}, 0, "", 9, "", false},
      {{"-mode", "0o17", "-key", "k", "-c", "conf.yaml"}, 15, "k", 8080, "conf.yaml", false},
      {{"-key", "first", "-key=second", "-key", "--"}, 0, "--", 8080, "", false},
      {{"-key=a=b"}, 0, "a=b", 8080, "", false},
      {{"-key="}, 0, "", 8080, "", false},
      {{"-c=/etc/orbisk.yaml", "-c", "other.yaml"}, 0, "", 8080, "other.yaml", false},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (auto arg : c.args) trace += std::string(arg) + " ";
    SCOPED_TRACE(trace);
    Parsed parsed = Parse(c.args);
    // Asserted, not just expected: once the list is refused, comparing the values below would only
    // add noise.
    ASSERT_FALSE(parsed.outcome.exit_status) << parsed.outcome.stderr_text;
    EXPECT_EQ(parsed.outcome.stderr_text, "");
    EXPECT_EQ(parsed.values.conf.Mode, c.mode);
    EXPECT_EQ(parsed.values.conf.Key, c.key);
    EXPECT_EQ(parsed.values.conf.Port, c.port);
    EXPECT_EQ(parsed.values.config_path, c.path);
    EXPECT_EQ(parsed.values.version, c.version);
  }
}

// Parsing stops at the first fault, so -port=1 -x -y names only -x. Option names are
// case-sensitive, which makes -Port unknown. The offending value is shown quoted and escaped: a
// trailing newline appears as \n and the message stays on one line.
TEST(Options, ErrorsPrintOneLineAndTheListing) {
  const struct {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-Port", "1"}, "flag provided but not defined: -Port"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"-port", "2147483648"}, "invalid value \"2147483648\" for flag -port: value out of range"},
      {{"-mode=-2147483649"}, "invalid value \"-2147483649\" for flag -mode: value out of range"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "8080\n"}, "invalid value \"8080\\n\" for flag -port: parse error"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"-v="}, "invalid boolean value \"\" for -v: parse error"},
      {{"-v=yes", "-x"}, "invalid boolean value \"yes\" for -v: parse error"},
      {{"-port=1", "-x", "-y"}, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.outcome.exit_status, 2);
    // Comparing the whole text also proves that nothing stands between the message and the listing
    // or after it.
    EXPECT_EQ(parsed.outcome.stderr_text, c.message + "\n" + std::string(kListing));
  }
}

// A value attached to the help option, as in -h=x, is ignored. In the last case help ends the
// parsing before the unknown -x is reached, so the status is 0 and not 2.
TEST(Options, HelpPrintsOnlyTheListing) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-h=x"}, {"-port=1", "-h", "-x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(std::string(args.back()));
    Parsed parsed = Parse(args);
    EXPECT_EQ(parsed.outcome.exit_status, 0);
    EXPECT_EQ(parsed.outcome.stderr_text, kListing);
  }
  // After an operand nothing is an option any more, help included.
  EXPECT_FALSE(Parse({"extra", "-h"}).outcome.exit_status);
}

// The name is printed with its full path, not cut to the last part; 32 is the length of the
// expected first line, newline included.
TEST(Options, ListingNamesTheProgramAsInvoked) {
  EXPECT_EQ(UsageListing("/usr/local/bin/orbisk").substr(0, 32),
            "Usage of /usr/local/bin/orbisk:\n");
}

TEST(Options, BoolAcceptsTwelveSpellings) {
  for (std::string_view text : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_TRUE(ParseBool(text).value) << text;
    EXPECT_FALSE(ParseBool(text).err) << text;
  }
  for (std::string_view text : {"0", "f", "F", "false", "FALSE", "False"}) {
    EXPECT_FALSE(ParseBool(text).value) << text;
    // The value alone could not tell a parsed false from a failed parse that left false behind, so
    // the error is checked too.
    EXPECT_FALSE(ParseBool(text).err) << text;
  }
  // Case is not folded freely: True and TRUE pass but tRUE does not, and a trailing space is not
  // trimmed.
  for (std::string_view text : {"", "yes", "tRUE", "2", "true "}) {
    EXPECT_EQ(ParseBool(text).err.message(), "parse error") << text;
  }
}

}  // namespace
}  // namespace orbisk::app
