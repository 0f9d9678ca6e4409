// The cache of lsb_release's answers that status documents share, driven through the platform
// probe it is handed to.
#include "stat/lsb_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "probes/host/platform.hpp"
#include "support/gate.hpp"
#include "support/lsb_command.hpp"
#include "support/rooted_tree.hpp"

namespace orbisk::stat {
namespace {

using namespace std::chrono_literals;
using orbisk::testing::kUbuntuLsbOutput;
using orbisk::testing::LsbCommandSetup;
using orbisk::testing::RootedTree;

// A slow lsb_release: every run counts, then waits at the gate until the test opens it, and
// ends with `err` (none unless the test sets one).
class GatedInvoker : public probes::common::Invoker {
 public:
  explicit GatedInvoker(std::string output, Error fails_with = {})
      : output_(std::move(output)), err_(std::move(fails_with)) {}
  Result<std::string> Command(const std::string&, const std::vector<std::string>&) const override {
    ++calls;
    gate.Wait();
    return {output_, err_};
  }
  Result<std::string> CommandWithContext(std::chrono::steady_clock::time_point,
                                         const std::string& name,
                                         const std::vector<std::string>& args) const override {
    return Command(name, args);
  }

  mutable std::atomic<int> calls{0};
  mutable orbisk::testing::Gate gate;

 private:
  std::string output_;
  Error err_;
};

// A clock that moves only when the test moves it, and counts its readings: a call reads it once
// it has the run of lsb_release in view, before it waits for a run in progress, so a count of n
// readings tells that n calls have gone that far.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::atomic<int> reads{0};
  std::function<std::chrono::steady_clock::time_point()> Reader() {
    return [this] {
      const auto at = now;
      ++reads;  // after the reading: a test that sees the count may then move the clock
      return at;
    };
  }
};

TEST(PlatformInformation, OverlappingCallsShareOneLsbRunAndALaterCallRunsAgain) {
  RootedTree tree;
  tree.Mkdir("etc");  // no release file: the platform comes from the LSB description
  GatedInvoker invoker(kUbuntuLsbOutput);
  LsbCommandSetup setup(tree, invoker);
  FakeClock clock;
  LsbCache cache(0s, clock.Reader());
  setup.programs.run_lsb_release = cache.Runner();

  constexpr int kCallers = 5;
  std::vector<Result<probes::host::PlatformInfo>> got(kCallers);
  std::vector<std::thread> callers;
  callers.emplace_back(
      [&] { got[0] = probes::host::detail::platformInformation(tree.paths(), setup.programs); });
  const bool in_flight = orbisk::testing::WaitFor([&] { return invoker.calls == 1; });
  bool all_waiting = false;
  if (in_flight) {
    for (int i = 1; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        got[i] = probes::host::detail::platformInformation(tree.paths(), setup.programs);
      });
    }
    // Every caller has read the clock with the run in view, so it waits for that run.
    all_waiting = orbisk::testing::WaitFor([&] { return clock.reads == kCallers; });
  }
  invoker.gate.Open();
  for (std::thread& t : callers) t.join();
  ASSERT_TRUE(in_flight);
  ASSERT_TRUE(all_waiting);

  EXPECT_EQ(invoker.calls, 1);
  for (const auto& one : got) {
    EXPECT_FALSE(one.err);
    EXPECT_EQ(one.value.platform, "\tubuntu");  // every caller has the one run's output
    EXPECT_EQ(one.value.version, "\t22.04");
  }

  // Nothing is kept once the run has ended: the next call runs the command again.
  auto later = probes::host::detail::platformInformation(tree.paths(), setup.programs);
  EXPECT_EQ(invoker.calls, 2);
  EXPECT_EQ(later.value.platform, "\tubuntu");
}

TEST(PlatformInformation, KeptLsbAnswerServesCallsUntilItsPeriodEnds) {
  FakeClock clock;
  const auto start = clock.now;
  RootedTree tree;
  tree.Mkdir("etc");  // no release file: the platform comes from the LSB description
  GatedInvoker invoker(kUbuntuLsbOutput);
  LsbCommandSetup setup(tree, invoker);
  LsbCache cache(60s, clock.Reader());
  setup.programs.run_lsb_release = cache.Runner();

  // A caller that overlaps the run waits for it, as without a period.
  Result<probes::host::PlatformInfo> first, overlapping;
  std::thread starter(
      [&] { first = probes::host::detail::platformInformation(tree.paths(), setup.programs); });
  const bool in_flight = orbisk::testing::WaitFor([&] { return invoker.calls == 1; });
  std::thread waiter;
  bool waiting = false;
  if (in_flight) {
    waiter = std::thread([&] {
      overlapping = probes::host::detail::platformInformation(tree.paths(), setup.programs);
    });
    waiting = orbisk::testing::WaitFor([&] { return clock.reads == 2; });
  }
  clock.now += 5s;  // the run takes a while: the period counts from its start
  invoker.gate.Open();
  starter.join();
  if (waiter.joinable()) waiter.join();
  ASSERT_TRUE(in_flight);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(overlapping.value.platform, "\tubuntu");

  // Within the period every later call takes the kept answer.
  for (auto at : {5s, 30s, 59s}) {
    clock.now = start + at;
    auto got = probes::host::detail::platformInformation(tree.paths(), setup.programs);
    EXPECT_EQ(got.value.platform, "\tubuntu");
    EXPECT_EQ(got.value.version, "\t22.04");
  }
  EXPECT_EQ(invoker.calls, 1);

  // Release files are read afresh all the same: a new lsb-release file decides at once.
  tree.Write("etc/lsb-release", "DISTRIB_ID=Debian\nDISTRIB_RELEASE=12\n");
  EXPECT_EQ(probes::host::detail::platformInformation(tree.paths(), setup.programs).value.platform,
            "debian");
  std::filesystem::remove(tree.path("etc/lsb-release"));

  // At the end of the period the command runs again, and its answer is kept anew.
  clock.now = start + 60s;
  EXPECT_EQ(probes::host::detail::platformInformation(tree.paths(), setup.programs).value.platform,
            "\tubuntu");
  EXPECT_EQ(invoker.calls, 2);
  clock.now += 59s;
  (void)probes::host::detail::platformInformation(tree.paths(), setup.programs);
  EXPECT_EQ(invoker.calls, 2);
}

TEST(PlatformInformation, OnlySuccessfulLsbRunsAreKept) {
  const struct {
    const char* name;
    const char* output;
    const char* err;
    int runs;  // for three calls
  } cases[] = {
      {"the description", kUbuntuLsbOutput, "", 1},
      {"no output at all", "", "", 1},
      {"a non-zero exit", kUbuntuLsbOutput, "exit status 1", 3},
      {"killed at the time limit", "", "signal: killed", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    RootedTree tree;
    tree.Write("etc/arch-release", "");  // its version is the LSB release
    GatedInvoker invoker(c.output, *c.err ? Error::New(c.err) : Error{});
    invoker.gate.Open();
    LsbCommandSetup setup(tree, invoker);
    LsbCache cache(300s, clock.Reader());
    setup.programs.run_lsb_release = cache.Runner();
    for (int i = 0; i < 3; ++i) {
      auto got = probes::host::detail::platformInformation(tree.paths(), setup.programs);
      EXPECT_EQ(got.value.platform, "arch");
      EXPECT_EQ(got.value.version, *c.err || !*c.output ? "" : "\t22.04");
      clock.now += 1s;
    }
    EXPECT_EQ(invoker.calls, c.runs);
  }
}

TEST(PlatformInformation, NoPeriodRunsLsbReleaseForEveryCall) {
  RootedTree tree;
  tree.Write("etc/debian_version", "12.5\n");
  GatedInvoker invoker(kUbuntuLsbOutput);
  invoker.gate.Open();
  LsbCommandSetup setup(tree, invoker);
  FakeClock clock;
  LsbCache kept(60s, clock.Reader());
  setup.programs.run_lsb_release = kept.Runner();
  (void)probes::host::detail::platformInformation(tree.paths(), setup.programs);
  (void)probes::host::detail::platformInformation(tree.paths(), setup.programs);
  EXPECT_EQ(invoker.calls, 1);
  // Without a period nothing is kept past its run.
  LsbCache none(0s, clock.Reader());
  setup.programs.run_lsb_release = none.Runner();
  for (int i = 0; i < 3; ++i)
    (void)probes::host::detail::platformInformation(tree.paths(), setup.programs);
  EXPECT_EQ(invoker.calls, 4);
}

}  // namespace
}  // namespace orbisk::stat
