/*
 * Covers the metrics_textfile_dir setting in two stages. OverlayConfig judges only the form of the
 * path, which must be absolute, and leaves the Conf as it was when it refuses the text.
 * CheckTextfileDir then looks at the file system and wants an existing folder there.
 */
#include "app/textfile_dir.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/config.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::app {
namespace {

using orbisk::testing::TempTree;

// A null, written as ~ or as nothing, clears the setting, while a quoted empty string is refused
// because it is not absolute. The message cuts a long value short, so node-exporter appears as
// node-ex... but ./prom is shown whole.
TEST(Config, MetricsTextfileDirIsAnAbsolutePath) {
  const struct {
    std::string_view text;
    std::string dir;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"metrics_textfile_dir: /var/lib/prometheus/node-exporter\n",
       "/var/lib/prometheus/node-exporter", ""},
      {"metrics_textfile_dir: \"/srv/my metrics/\"\n", "/srv/my metrics/", ""},
      {"metrics_textfile_dir: ~\n", "", ""},
      {"metrics_textfile_dir:\n", "", ""},
      {"metrics_textfile_dir: node-exporter\n", "",
       "line 1: metrics_textfile_dir must be an absolute path, not `node-ex...`"},
      {"metrics_textfile_dir: ./prom\n", "",
       "line 1: metrics_textfile_dir must be an absolute path, not `./prom`"},
      {"metrics_textfile_dir: \"\"\n", "",
       "line 1: metrics_textfile_dir must be an absolute path, not ``"},
      {"metrics_textfile_dir: [/a]\n", "", "line 1: cannot unmarshal !!seq into string"},
      // The key's own value is never shown.
      {"key: s3cr3t\nmetrics_textfile_dir: s3cr3t\n", "",
       "line 2: metrics_textfile_dir must be an absolute path, not `******`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Conf conf;
    // A value no row asks for, so a setting cleared by null can be told from one left untouched
    // after an error.
    conf.MetricsTextfileDir = "/before";
    const Error err = OverlayConfig(c.text, conf);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(conf.MetricsTextfileDir, c.dir);
    } else {
      EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  " + std::string(c.error));
      EXPECT_EQ(conf.MetricsTextfileDir, "/before") << "a refused file changes nothing";
    }
  }
  EXPECT_EQ(Conf{}.MetricsTextfileDir, "") << "none unless the file names one";
}

// At start the folder must be there; a link to one is one.
TEST(TextfileDir, StartsOnlyWithAnExistingFolder) {
  TempTree tree;
  const std::string folder = tree.Mkdir("prom");
  const std::string file = tree.Write("file.prom", "x 1\n");
  // The link leads to the folder made above, so the check has to follow it.
  tree.Symlink("prom", "link");
  EXPECT_FALSE(CheckTextfileDir(folder));
  EXPECT_FALSE(CheckTextfileDir(tree.path("link")));
  EXPECT_EQ(CheckTextfileDir(tree.path("absent")).message(),
            "metrics_textfile_dir " + tree.path("absent") + ": no such file or directory");
  // A path that exists but is a regular file gets its own reason, distinct from that of an absent
  // one.
  EXPECT_EQ(CheckTextfileDir(file).message(), "metrics_textfile_dir " + file + ": not a directory");
}

}  // namespace
}  // namespace orbisk::app
