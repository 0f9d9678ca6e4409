/*
 * Drives RunMain from an argument list to an exit status while both output streams are redirected
 * to files. Start builds argv, passes a callback in the server's place and returns the status, the
 * Conf the callback received and the captured texts. The tests fix the order of the steps: option
 * errors and help end the run first, then the configuration file is laid over the option values,
 * the final port is checked, -v prints the version, and only after that is the callback called.
 */
#include "app/startup.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/read_file.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::app {
namespace {

using ::testing::MatchesRegex;

// Sends standard output and standard error to files for the life of the object.
class CapturedConsole {
 public:
  CapturedConsole() {
    // Text still buffered from before belongs to the real streams; without this flush it would end
    // up in the capture files.
    std::fflush(nullptr);
    Redirect(STDOUT_FILENO, tree_.path("out"), saved_out_);
    Redirect(STDERR_FILENO, tree_.path("err"), saved_err_);
  }
  // A copy would hold the same saved descriptors, and both objects would restore and close them.
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  ~CapturedConsole() { Restore(); }

  void Restore() {
    // Start calls Restore itself and the destructor calls it again; the -1 set below turns the
    // second call into a no-op.
    if (saved_out_ < 0) return;
    // Must come before the dup2 calls, while the descriptors still lead to the files, or buffered
    // output would go to the real streams and be lost to the test.
    std::fflush(nullptr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string Out() const { return testing::ReadWholeFile(tree_.path("out")); }
  std::string Err() const { return testing::ReadWholeFile(tree_.path("err")); }

 private:
  // Keeps a duplicate of fd in saved for Restore, then makes fd refer to the file. The file stays
  // open through fd after its first descriptor is closed.
  static void Redirect(int fd, const std::string& path, int& saved) {
    saved = ::dup(fd);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, fd);
    ::close(file);
  }

  testing::TempTree tree_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

struct Outcome {
  // Holds -1 until RunMain returns, a value none of the tests expects.
  int status = -1;
  std::optional<Conf> api_conf;  // what reached the server, if it was started
  std::string out;
  std::string err;
};

// Takes args by value because argv needs writable strings that outlive the call. The program name
// goes in before the pointers are collected, as an insertion afterwards could move the strings and
// leave the pointers dangling. The closing null is not counted in argc.
Outcome Start(std::vector<std::string> args, int api_status = 0) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Outcome run;
  CapturedConsole console;
  run.status = RunMain(static_cast<int>(args.size()), argv.data(), [&](const Conf& conf) {
    // Copied out so that the tests can inspect it after RunMain has returned; if the callback is
    // never called, api_conf stays empty.
    run.api_conf = conf;
    return api_status;
  });
  // Has to precede reading the files, since it flushes what is still buffered.
  console.Restore();
  run.out = console.Out();
  run.err = console.Err();
  return run;
}

TEST(Startup, NoArgumentsStartTheServerWithTheDefaults) {
  Outcome run = Start({});
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(run.api_conf);
  EXPECT_EQ(run.api_conf->Mode, 0);
  EXPECT_EQ(run.api_conf->Key, "");
  EXPECT_EQ(run.api_conf->Port, 8080);
  EXPECT_EQ(run.out + run.err, "");
}

TEST(Startup, ServerStatusBecomesTheExitStatus) { EXPECT_EQ(Start({}, 1).status, 1); }

// Only the keys present in the file replace option values: keyed.yaml leaves port 1 from the
// command line alone, and port.yaml leaves the key.
TEST(Startup, FileOverridesTheOptions) {
  testing::TempTree tree;
  std::string keyed = tree.Write("keyed.yaml", "key: from-file\n");
  std::string port_only = tree.Write("port.yaml", "port: 9000\n");
  std::string empty_port = tree.Write("empty-port.yaml", "port:\n");

  Outcome run = Start({"-key", "from-cli", "-port", "1", "-c", keyed});
  ASSERT_TRUE(run.api_conf);
  EXPECT_EQ(run.api_conf->Key, "from-file");
  EXPECT_EQ(run.api_conf->Port, 1);

  run = Start({"-key", "from-cli", "-c", port_only});
  ASSERT_TRUE(run.api_conf);
  EXPECT_EQ(run.api_conf->Key, "from-cli");
  EXPECT_EQ(run.api_conf->Port, 9000);

  // A key written without a value still counts as present, so the port becomes 0, neither the 1 of
  // the option nor the default 8080.
  run = Start({"-c", empty_port, "-port", "1"});
  ASSERT_TRUE(run.api_conf);
  EXPECT_EQ(run.api_conf->Port, 0);
}

TEST(Startup, VersionEndsBeforeTheServer) {
  testing::TempTree tree;
  std::string good = tree.Write("good.yaml", "port: 9000\n");
  // In the second list "false" is an operand, not the value of -v, so the version is still
  // printed.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-v"}, {"-v", "false"}, {"-c", good, "--v=1"}}) {
    SCOPED_TRACE(args.back());
    Outcome run = Start(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.api_conf);
    EXPECT_EQ(run.out, "orbisk v1.0 (simple version)\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(Start({"-v=false"}).api_conf);
  EXPECT_TRUE(Start({"extra", "-v"}).api_conf);
}

TEST(Startup, UnreadableFileStopsEvenTheVersion) {
  testing::TempTree tree;
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {tree.path("missing.yaml"),
       "open " + tree.path("missing.yaml") + ": no such file or directory"},
      {tree.Mkdir("conf.d"), "read " + tree.path("conf.d") + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Outcome run = Start({"-v", "-c", c.path});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.api_conf);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err,
                MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*\n.*\n"));
    // The time stamp with its trailing space is 20 characters long: 10 for the date, 8 for the
    // time and 2 spaces. What follows is the same reason twice, the second time without a stamp.
    EXPECT_EQ(run.err.substr(20), c.text + "\n" + c.text + "\n");
  }
}

// Unlike a file that cannot be read, this one has its reason printed once and without a time
// stamp.
TEST(Startup, UndecodableFileStopsWithTheReason) {
  testing::TempTree tree;
  std::string bad = tree.Write("bad.yaml", "port: abc\n");
  Outcome run = Start({"-v", "-c", bad});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(run.api_conf);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int32\n");
}

// The message shows the parsed number and not the typed text, so 0x10000 is reported as 65536. A
// bad port from the file is reported as a YAML error with its line instead of as an option error.
TEST(Startup, PortOutsideTheRangeStopsBeforeAnything) {
  testing::TempTree tree;
  std::string in_file = tree.Write("far.yaml", "key: k\nport: 70000\n");
  std::string good = tree.Write("good.yaml", "port: 9000\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-port", "70000"},
       "invalid value \"70000\" for flag -port: port must be from 0 to 65535\n"},
      {{"-port", "-1"}, "invalid value \"-1\" for flag -port: port must be from 0 to 65535\n"},
      {{"-port", "0x10000"},
       "invalid value \"65536\" for flag -port: port must be from 0 to 65535\n"},
      // A configuration error stops the version switch, as a bad file does.
      {{"-v", "-port", "70000"},
       "invalid value \"70000\" for flag -port: port must be from 0 to 65535\n"},
      {{"-c", in_file},
       "yaml: unmarshal errors:\n  line 2: port must be from 0 to 65535, not `70000`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome run = Start(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.api_conf);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // The file's port overrides the option's, so only the final one is checked.
  Outcome run = Start({"-port", "70000", "-c", good});
  ASSERT_TRUE(run.api_conf);
  EXPECT_EQ(run.api_conf->Port, 9000);
  // Both ends of the range are allowed.
  EXPECT_TRUE(Start({"-port", "65535"}).api_conf);
  EXPECT_TRUE(Start({"-port", "0"}).api_conf);
}

// Had the file been opened, the text would begin with a time stamp and an open error. Only the
// start is compared: 34 characters of message line plus 14 of the listing's heading.
TEST(Startup, OptionErrorsAndHelpEndBeforeTheFile) {
  Outcome run = Start({"-x", "-c", "missing.yaml"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(run.api_conf);
  EXPECT_EQ(run.err.substr(0, 48), "flag provided but not defined: -x\nUsage of prog:");

  run = Start({"-h", "-c", "missing.yaml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.api_conf);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.substr(0, 15), "Usage of prog:\n");
}

}  // namespace
}  // namespace orbisk::app
