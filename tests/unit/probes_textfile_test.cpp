// Files of metrics that other programs write: the parser and its checks, the merging of files,
// and the folder of the fixture tree beside what the host exporter (1.5) shows for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "probes/textfile/detail.hpp"
#include "probes/textfile/textfile.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::probes::textfile {
namespace {

using orbisk::testing::FixturePath;
using orbisk::testing::TempTree;

// Puts a text back on one line, so that a line feed in a value can't be taken for one of Render's
// own. A backslash is doubled, a line feed becomes a backslash and an n, and a quote is escaped
// only if the caller sets quote. The three characters a, quote and line feed come out as five: a,
// backslash, quote, backslash, n.
std::string Escaped(std::string_view text, bool quote) {
  std::string out;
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
  return out;
}

// The families as a text of the test's own: "name kind" and the HELP text, then the samples.
std::string Render(const std::vector<TextFamily>& families) {
  // Families, samples and labels are written in the order they come in. Nothing is sorted here, so
  // comparing two such texts checks the parser's and the merge's order as well.
  std::string out;
  for (const TextFamily& f : families) {
    out += f.name() + " " + std::string(KindText(f.kind()));
    // An empty HELP text and none at all look the same in the result.
    if (!f.help().empty()) out += " \"" + Escaped(f.help(), true) + "\"";
    out += "\n";
    for (const TextFamily::Sample& s : f.samples()) {
      // The full name is put together from the family's name and the sample's suffix: a bucket of
      // the histogram h comes out as h_bucket.
      out += "  " + f.name() + std::string(SuffixText(s.suffix));
      const auto labels = f.labels(s);
      if (!labels.empty()) {
        out += "{";
        for (std::size_t i = 0; i < labels.size(); ++i) {
          if (i > 0) out += ",";
          out += std::string(labels[i].name) + "=\"" + Escaped(labels[i].value, true) + "\"";
        }
        out += "}";
      }
      // %g keeps six significant digits, so 1798200000 shows as 1.7982e+09, and values that differ
      // only beyond that look alike. Its longest text, with a sign and a three-digit exponent,
      // fits well within 32 bytes.
      char value[32];
      std::snprintf(value, sizeof value, " %g\n", s.value);
      out += value;
    }
  }
  return out;
}

// Puts the error in the same string as the families, so a row that fails to parse shows its
// message in the failed comparison instead of an empty result.
std::string Parsed(std::string_view text) {
  auto families = ParseTextfile(text);
  if (families.err) return "error: " + families.err.message();
  return Render(families.value);
}

// Each row goes through ParseTextfile and Render. Families come out in name order whatever their
// order in the text, while the samples of one family keep theirs: in the histogram row, c stands
// before h though it was written last. The +Inf bucket made from h_count{a="x"} 4 is put after the
// samples that were read, and takes the count's label and value.
TEST(TextfileParse, WhatTheFormatAllows) {
  const struct {
    const char* text;
    const char* families;
  } cases[] = {
      // HELP and TYPE, labels put in name order, their escapes undone.
      {"# HELP a Help \\\\ of\\nlines\n# TYPE a gauge\na{z=\"1\",b=\"q\\\"\\\\\\n\"} 2\n",
       "a gauge \"Help \\\\ of\\nlines\"\n  a{b=\"q\\\"\\\\\\n\",z=\"1\"} 2\n"},
      // Untyped without TYPE; the TYPE word in any case; comments and blank lines.
      {"#foo bar\n# just a comment\n# HELP\n# TYPE v\n\nv 1\n# TYPE w GAUGE\nw 2\n",
       "v untyped\n  v 1\nw gauge\n  w 2\n"},
      // Blanks and tabs where the format allows them, "#TYPE" without a blank.
      {"  # TYPE v counter\n\tv\t{ a = \"b\" , c=\"d\" , }  3\n#TYPE w gauge\nw{} 4\n",
       "v counter\n  v{a=\"b\",c=\"d\"} 3\nw gauge\n  w 4\n"},
      // A family's lines need not stand together; HELP may follow the samples.
      {"m 1\nn 1\nm{a=\"b\"} 2\n# HELP m late\n",
       "m untyped \"late\"\n  m 1\n  m{a=\"b\"} 2\nn untyped\n  n 1\n"},
      // Values: decimals, infinities and NaN in any case.
      {"v{k=\"a\"} 1e3\nv{k=\"b\"} .5\nv{k=\"c\"} -0\nv{k=\"d\"} +5\nv{k=\"e\"} -Inf\n"
       "v{k=\"f\"} +Infinity\nv{k=\"g\"} INF\nv{k=\"h\"} nan\n",
       "v untyped\n  v{k=\"a\"} 1000\n  v{k=\"b\"} 0.5\n  v{k=\"c\"} -0\n  v{k=\"d\"} 5\n"
       "  v{k=\"e\"} -inf\n  v{k=\"f\"} inf\n  v{k=\"g\"} inf\n  v{k=\"h\"} nan\n"},
      // Names with colons; a sample named like a bucket of a gauge is a family of its own.
      {"a:b:c 1\n# TYPE v gauge\nv_bucket 1\n",
       "a:b:c untyped\n  a:b:c 1\nv_bucket untyped\n  v_bucket 1\n"},
      // A TYPE or HELP line without samples gives nothing.
      {"# TYPE v gauge\n# HELP w nothing\n", ""},
      {"", ""},
      // A summary's quantiles and a histogram's bounds are written anew, a missing +Inf bucket
      // added from the _count; le stays as it is in a counter.
      {"# TYPE s summary\ns{quantile=\"0.50\"} 1\ns{quantile=\"1e-1\"} 2\ns_sum 3\ns_count 4\n",
       "s summary\n  s{quantile=\"0.5\"} 1\n  s{quantile=\"0.1\"} 2\n  s_sum 3\n  s_count 4\n"},
      {"# TYPE h histogram\nh_bucket{le=\"0.10\"} 1\nh_bucket{le=\"1e1\"} 2\nh_bucket{le=\"inf\"} "
       "3\n"
       "h_sum 2\nh_count 3\nh_bucket{a=\"x\",le=\"5\"} 1\nh_count{a=\"x\"} 4\n# TYPE c counter\n"
       "c{le=\"0.10\"} 1\n",
       "c counter\n  c{le=\"0.10\"} 1\nh histogram\n  h_bucket{le=\"0.1\"} 1\n  "
       "h_bucket{le=\"10\"} 2\n"
       "  h_bucket{le=\"+Inf\"} 3\n  h_sum 2\n  h_count 3\n  h_bucket{a=\"x\",le=\"5\"} 1\n"
       "  h_count{a=\"x\"} 4\n  h_bucket{a=\"x\",le=\"+Inf\"} 4\n"},
      // Any valid UTF-8, a zero byte included.
      {"v{a=\"h\xc3\xa9llo \xe2\x9c\x93\",b=\"x\\n\"} 1\n",
       "v untyped\n  v{a=\"h\xc3\xa9llo \xe2\x9c\x93\",b=\"x\\n\"} 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.text), c.families) << c.text;
  using namespace std::string_literals;
  // Stands apart from the table because a const char* ends at its first zero byte, so the row
  // would be cut within the label. The s literal carries its length, on the expected side too.
  EXPECT_EQ(Parsed("v{a=\"x\0y\"} 1\n"s), "v untyped\n  v{a=\"x\0y\"} 1\n"s);
}

// One bad line is enough to lose the whole file, good samples included. The rows also show what
// counts as bad at a line's end: blanks after the value are refused, a number there is taken for a
// timestamp, and the "\r" of a "\r\n" ending becomes part of the value. A last line without a line
// feed fails even if it is only a comment.
TEST(TextfileParse, WhatLeavesTheFileOut) {
  const struct {
    const char* text;
    // A part of the message, not the whole of it, so a row may leave out the line number or the
    // end of the text.
    const char* error;
  } cases[] = {
      {"m 1\n# TYPE m gauge\n", "line 2: second TYPE line for \"m\", or one after its samples"},
      {"# TYPE m gauge\n# TYPE m gauge\nm 1\n", "line 2: second TYPE line"},
      {"# HELP m a\n# HELP m b\nm 1\n", "line 2: second HELP line for \"m\""},
      {"m 1 1700000000000\n", "line 1: timestamps are not taken"},
      {"m 1 -5\n", "line 1: timestamps are not taken"},
      {"m 1  \n", "line 1: text after the value of \"m\""},
      {"m 1 x\n", "line 1: text after the value"},
      {"m 1\r\n", "line 1: the value \"1\r\" of \"m\" is no number"},
      {"m 1\nn 2", "line 2: no line feed at its end"},
      {"m 1\n# end", "line 2: no line feed"},
      {"this is not a metric\n", "line 1: the value \"is\" of \"this\" is no number"},
      {"1abc 1\n", "line 1: invalid metric name"},
      {"# TYPE 1v gauge\n", "line 1: invalid metric name \"1v\" in a TYPE line"},
      {"# TYPE m foo\nm 1\n", "line 1: unknown metric type \"foo\""},
      {"# TYPE m gauge extra\n", "unknown metric type \"gauge extra\""},
      {"m{a=\"x\\ty\"} 1\n", "line 1: invalid escape in the value of label \"a\""},
      {"# HELP m a\\tb\n", "line 1: invalid escape in the HELP text of \"m\""},
      {"# HELP m a\\\nm 1\n", "line 1: invalid escape in the HELP text"},
      {"m{a=\"x\xffy\"} 1\n", "line 1: the value of label \"a\" not UTF-8"},
      {"# HELP m a\xff"
       "b\nm 1\n",
       "line 1: HELP text of \"m\" not UTF-8"},
      {"m{a=\"1\",a=\"2\"} 1\n", "line 1: label \"a\" twice"},
      {"m{__x=\"1\"} 1\n", "line 1: label name \"__x\" is reserved"},
      {"m{1a=\"x\"} 1\n", "line 1: invalid label name"},
      {"m{a} 1\n", "line 1: no '=' after label \"a\""},
      {"m{a=x} 1\n", "line 1: no '\"' before the value of \"a\""},
      {"m{a=\"x} 1\n", "line 1: the value of label \"a\" is not closed"},
      {"m{a=\"x\"b=\"y\"} 1\n", "line 1: no ',' or '}' after the value of label \"a\""},
      {"m{a=\"x\"\n", "line 1: no ',' or '}' after the value of label \"a\""},
      {"m\n", "line 1: no value after \"m\""},
      {"m{a=\"b\"}1\n", "line 1: no value after \"m\""},
      {"m-x 1\n", "line 1: no value after \"m\""},
      {"m 0x10\n", "is no number"},
      {"m 1_000\n", "is no number"},
      {"m +nan\n", "is no number"},
      {"m 1e400\n", "is no number"},
      {"m{a=\"b\"} 1\nm{a=\"b\"} 2\n", "series m{a=\"b\"} twice"},
      {"# TYPE s summary\ns_sum 1\ns_sum 2\n", "series s_sum twice"},
      {"# TYPE s summary\ns 1\n", "line 2: \"s\" has no label \"quantile\""},
      {"# TYPE s summary\ns{quantile=\"x\"} 1\n", "line 2: the quantile of \"s\" is no number"},
      {"# TYPE s summary\ns_sum{quantile=\"0.5\"} 1\n",
       "line 2: \"s_sum\" has a label \"quantile\""},
      {"# TYPE h histogram\nh 1\n", "line 2: \"h\" is no sample of the histogram \"h\""},
      {"# TYPE h histogram\nh_bucket 1\n", "line 2: \"h_bucket\" has no label \"le\""},
      {"# TYPE h histogram\nh_bucket{le=\"x\"} 1\n", "line 2: the le of \"h_bucket\" is no number"},
      {"# TYPE h histogram\nh_count{le=\"1\"} 1\n", "line 2: \"h_count\" has a label \"le\""},
      {"# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\n",
       "histogram h: a series without a +Inf bucket or a _count"},
      {"x_count 1\n# TYPE x summary\nx_sum 1\n",
       "families x and x_count both take the name x_count"},
  };
  for (const auto& c : cases) {
    auto families = ParseTextfile(c.text);
    // Stops the test at the first text that parses, since there is no message to search then.
    ASSERT_TRUE(families.err) << c.text;
    EXPECT_NE(families.err.message().find(c.error), std::string::npos) << c.text << "\n"
                                                                       << families.err.message();
  }
}

// The exponent form starts between 100000 and 1e6 and again between 0.0001 and 0.00001, with at
// least two digits in the exponent: 1234567 becomes 1.234567e+06. These texts become label values,
// so a bound written as 0.10 in one place and 1e-1 in another ends up as the same 0.1.
TEST(TextfileParse, BoundsAreWrittenAsTheExporterWritesThem) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {10, "10"},
      {300, "300"},
      {0.5, "0.5"},
      {0, "0"},
      {-0.0, "-0"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {2.5e100, "2.5e+100"},
      {-42.25, "-42.25"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
      {std::nan(""), "NaN"},
  };
  // The texts are compared, not the numbers: as numbers -0 equals 0, and NaN would not even equal
  // itself.
  for (const auto& c : cases) EXPECT_EQ(detail::ShortestText(c.value), c.text) << c.value;
}

// For texts that are meant to parse. EXPECT is used since ASSERT returns without a value, which a
// function with a result can't do; after a failure the test goes on with whatever families the
// result holds.
std::vector<TextFamily> Families(std::string_view text) {
  auto families = ParseTextfile(text);
  EXPECT_FALSE(families.err) << families.err.message();
  return std::move(families.value);
}

// The same accepted list runs through the whole test: two files build it up, then each later row
// is merged against what is there by then. The order of the calls therefore decides which file an
// error names.
TEST(TextfileMerge, SameFamiliesMergeAndCollisionsLeaveTheFileOut) {
  std::vector<TextFamily> accepted;
  auto a = Families(
      "# HELP cron_runs_total Runs.\n# TYPE cron_runs_total counter\n"
      "cron_runs_total{job=\"a\"} 17\n# TYPE h histogram\nh_bucket{le=\"+Inf\"} 1\n");
  ASSERT_FALSE(MergeTextfile(accepted, a, "/t/a.prom", nullptr));
  // The same family and type in another file: merged, the first HELP text kept.
  auto b = Families(
      "# HELP cron_runs_total Other words.\n# TYPE cron_runs_total counter\n"
      "cron_runs_total{job=\"b\"} 4\nw 1\n");
  ASSERT_FALSE(MergeTextfile(accepted, b, "/t/b.prom", nullptr));
  // Files are merged in name order of their families: w of the second file goes to the end, and
  // job b follows job a in the family both share.
  const std::string merged =
      "cron_runs_total counter \"Runs.\"\n  cron_runs_total{job=\"a\"} 17\n"
      "  cron_runs_total{job=\"b\"} 4\nh histogram\n  h_bucket{le=\"+Inf\"} 1\nw untyped\n  w 1\n";
  EXPECT_EQ(Render(accepted), merged);
  // cron_runs_total is first by name. Its files are listed in the order of their merging, and
  // clashes with this family name the first, /t/a.prom.
  EXPECT_EQ(accepted[0].files(), (std::vector<std::string>{"/t/a.prom", "/t/b.prom"}));

  // One name is that of a family, the other only that of a series: a summary up is refused for
  // up_count even if its text holds nothing but up_sum. In the same way h takes h_count above,
  // though /t/a.prom has only a bucket of it.
  auto taken = [](std::string_view name) { return name == "node_load1" || name == "up_count"; };
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"# TYPE cron_runs_total gauge\ncron_runs_total{job=\"c\"} 1\nfresh 1\n",
       "family cron_runs_total: counter in /t/a.prom, gauge here"},
      {"cron_runs_total{job=\"d\"} 1\n",
       "family cron_runs_total: counter in /t/a.prom, untyped here"},
      {"# TYPE cron_runs_total counter\ncron_runs_total{job=\"b\"} 5\n",
       "series cron_runs_total{job=\"b\"} is in /t/a.prom too"},
      {"h_count 3\n", "family h_count: the name h_count is taken by h of /t/a.prom"},
      {"# TYPE w summary\nw_sum 1\n", "family w: untyped in /t/b.prom, summary here"},
      {"# TYPE w_sum gauge\nw_sum 1\n# TYPE q gauge\nq 1\n", "fresh"},  // no clash: accepted
      {"node_load1 5\n", "family node_load1: the name node_load1 is the agent's own"},
      {"# TYPE up summary\nup_sum 1\n", "family up: the name up_count is the agent's own"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    // Taken anew for each row, since the accepted row adds w_sum and q for good. The first row
    // shows why the comparison matters: it holds a clash and also the harmless family fresh, which
    // must not slip in before the file is refused.
    const std::string before = Render(accepted);
    auto file = Families(c.text);
    const Error err = MergeTextfile(accepted, file, "/t/c.prom", taken);
    // The word marks the row that must be accepted and is no message. An untyped w takes only its
    // own name, so a gauge called w_sum can stand beside it, while a summary w can't.
    if (std::string_view(c.error) == "fresh") {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.error), std::string::npos) << err.message();
    EXPECT_EQ(Render(accepted), before) << "nothing of a refused file is taken";
  }
}

TEST(Textfiles, TheFolderOfTheDesktopFixture) {
  const std::string folder = FixturePath("desktop-sensors") + "/var/lib/prometheus/node-exporter";
  // Only names with this whole prefix are refused, so node_reboot_required of the fixture gets
  // through.
  const auto taken = [](std::string_view name) { return name.starts_with("node_textfile_"); };
  const Textfiles files = ReadTextfiles(folder, taken);
  // The exporter shows these series (its HELP for a family without one reads "Metric read from
  // <files>"), the same but for cron_job_runs_total{job="c"} of cron_c.prom: it keeps that
  // file, drops its series for their other type, and gives its mtime.
  EXPECT_EQ(
      Render(files.families),
      "apt_autoremove_pending gauge \"Apt packages pending autoremoval.\"\n"
      "  apt_autoremove_pending 0\n"
      "apt_upgrades_pending gauge \"Apt packages pending updates by origin.\"\n"
      "  apt_upgrades_pending{arch=\"amd64\",origin=\"Debian:bookworm-security/stable-security\"} "
      "2\n"
      "  apt_upgrades_pending{arch=\"all\",origin=\"Debian:bookworm/stable\"} 1\n"
      "backup_duration_seconds histogram\n"
      "  backup_duration_seconds_bucket{le=\"60\"} 1\n"
      "  backup_duration_seconds_bucket{le=\"300\"} 4\n"
      "  backup_duration_seconds_bucket{le=\"+Inf\"} 5\n"
      "  backup_duration_seconds_sum 1234.5\n"
      "  backup_duration_seconds_count 5\n"
      "backup_last_success_timestamp_seconds gauge \"When the last backup ended "
      "well.\\nWritten by the nightly job.\"\n"
      "  backup_last_success_timestamp_seconds{note=\"line one\\nline two\","
      "target=\"C:\\\\Backups\\\\\\\"daily\\\"\"} 1.7982e+09\n"
      "cron_job_runs_total counter \"Runs of the cron job since the machine started.\"\n"
      "  cron_job_runs_total{job=\"a\"} 17\n"
      "  cron_job_runs_total{job=\"b\"} 4\n"
      "node_reboot_required gauge \"Node reboot is required for software updates.\"\n"
      "  node_reboot_required 0\n"
      "probe_latency_seconds summary\n"
      "  probe_latency_seconds{quantile=\"0.5\"} 0.012\n"
      "  probe_latency_seconds{quantile=\"0.99\"} 0.05\n"
      "  probe_latency_seconds_sum 3.2\n"
      "  probe_latency_seconds_count 211\n"
      "smartmon_device_info gauge \"SMART metric device_info\"\n"
      "  smartmon_device_info{device=\"/dev/sda\",device_model=\"Samsung SSD 860 EVO "
      "500GB\",disk=\"0\",firmware_version=\"RVT02B6Q\",model_family=\"Samsung based "
      "SSDs\",serial_number=\"S3Z1NB0K123456X\"} 1\n"
      "smartmon_smartctl_run gauge \"SMART metric smartctl_run\"\n"
      "  smartmon_smartctl_run{device=\"/dev/sda\",disk=\"0\"} 1.798e+09\n"
      "smartmon_temperature_celsius_raw_value gauge \"SMART metric "
      "temperature_celsius_raw_value\"\n"
      "  smartmon_temperature_celsius_raw_value{device=\"/dev/sda\",disk=\"0\","
      "smart_id=\"194\"} 31\n");
  // node_textfile_mtime_seconds{file}: the files used, by their full names.
  std::vector<std::string> used;
  for (const TextfileMtime& m : files.mtimes) {
    // Cuts off the folder and the slash after it. This needs a folder without a slash at its end,
    // as the one built above.
    used.push_back(m.file.substr(folder.size() + 1));
    struct ::stat st;
    ASSERT_EQ(::stat(m.file.c_str(), &st), 0);
    // The time is read from the file itself, so the test holds whatever mtime the fixture's files
    // have. Only whole seconds are compared.
    EXPECT_EQ(m.seconds, st.st_mtim.tv_sec) << m.file;
  }
  // In name order, and without the files that were left out: cron_c.prom parses, but its clash of
  // types at the merge costs it its mtime too.
  EXPECT_EQ(used, (std::vector<std::string>{"apt.prom", "backup.prom", "cron_a.prom", "cron_b.prom",
                                            "smartmon.prom"}));
  // node_textfile_scrape_error 1: broken.prom and stamped.prom are left out by the exporter too.
  ASSERT_EQ(files.errors.size(), 3u);
  // Errors follow the order of the file names, whether a file failed in the parser or, like
  // cron_c.prom, at the merge.
  EXPECT_EQ(files.errors[0],
            folder + "/broken.prom: line 1: the value \"is\" of \"this\" is no number");
  EXPECT_NE(files.errors[1].find("/cron_c.prom: family cron_job_runs_total: counter in "),
            std::string::npos)
      << files.errors[1];
  EXPECT_NE(files.errors[2].find("/stamped.prom: line 1: timestamps are not taken"),
            std::string::npos)
      << files.errors[2];
}

TEST(Textfiles, WhatTheFolderHolds) {
  TempTree tree;
  // A leading dot does not keep a file out; the ending .prom is what counts.
  tree.Write("t/.hidden.prom", "hidden 1\n");
  tree.Write("t/target", "linked 1\n");
  // The target has no .prom ending, so its sample can come in only through the link. The link's
  // name, not the target's, is then given with the mtime.
  tree.Symlink("target", "t/link.prom");
  tree.Write("t/writing.prom.tmp", "half");  // a writer's file before its rename
  // A folder with a fitting name is passed over without an error, unlike the fifo below.
  tree.Write("t/old.prom/README", "a folder\n");
  // Opening a fifo to read normally waits for a writer, and none ever comes here: a reader that
  // did so would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(tree.path("t/fifo.prom").c_str(), 0600), 0);
  // One byte over the limit. Line feeds alone would parse as blank lines, so the size is the only
  // ground for refusing it.
  tree.Write("t/large.prom", std::string(kMaxTextfileBytes + 1, '\n'));
  // "full 1" and its line feed are 7 bytes, which makes the file one byte smaller than the limit.
  // The sample stands at the very end, so it shows up only if the file is read to its last byte.
  tree.Write("t/full.prom", std::string(kMaxTextfileBytes - 8, '\n') + "full 1\n");
  tree.Write("t/own.prom", "node_load1 3\n");
  const auto taken = [](std::string_view name) { return name == "node_load1"; };
  // The slash at the end of the folder must not be doubled: the names expected below have a single
  // one.
  const Textfiles files = ReadTextfiles(tree.path("t") + "/", taken);
  // Families are in order of their own names, the files below in order of file names. The two
  // differ here, as .hidden.prom sorts before full.prom.
  EXPECT_EQ(Render(files.families),
            "full untyped\n  full 1\nhidden untyped\n  hidden 1\n"
            "linked untyped\n  linked 1\n");
  std::vector<std::string> used;
  for (const TextfileMtime& m : files.mtimes) used.push_back(m.file);
  EXPECT_EQ(used, (std::vector<std::string>{tree.path("t/.hidden.prom"), tree.path("t/full.prom"),
                                            tree.path("t/link.prom")}));
  // Counted before the entries are used, as an index past the end would be undefined. The folder
  // old.prom, the .tmp file and the bare target add nothing here.
  ASSERT_EQ(files.errors.size(), 3u);
  EXPECT_EQ(files.errors[0], tree.path("t/fifo.prom") + ": not a regular file");
  EXPECT_EQ(files.errors[1], tree.path("t/large.prom") + ": larger than 4 MiB");
  EXPECT_EQ(files.errors[2], tree.path("t/own.prom") +
                                 ": family node_load1: the name node_load1 is the agent's own");

  // A folder that is gone or cannot be listed: its error, as the exporter counts it.
  const Textfiles none = ReadTextfiles(tree.path("absent"), nullptr);
  // A folder that can't be opened gives an empty result with one error in the same list that holds
  // the errors of single files.
  EXPECT_TRUE(none.families.empty() && none.mtimes.empty());
  EXPECT_EQ(none.errors, std::vector<std::string>{"open " + tree.path("absent") +
                                                  ": no such file or directory"});
  // An existing file in place of the folder fails in the same way, with the system's reason for
  // it.
  const Textfiles file = ReadTextfiles(tree.path("t/target"), nullptr);
  ASSERT_EQ(file.errors.size(), 1u);
  EXPECT_EQ(file.errors[0], "open " + tree.path("t/target") + ": not a directory");
}

}  // namespace
}  // namespace orbisk::probes::textfile
