#include "probes/common/bounded_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "support/gate.hpp"

namespace orbisk::probes::common {
namespace {

using namespace std::chrono_literals;
using orbisk::testing::Gate;
using orbisk::testing::WaitFor;

TEST(BoundedCalls, WorkInTimeIsDoneAndItsHelperServesTheNext) {
  const BoundedCalls calls(5s);
  int runs = 0;
  EXPECT_EQ(calls.Call("hwmon", [&runs] { ++runs; }), CallOutcome::kDone);
  EXPECT_EQ(calls.Call("hwmon", [&runs] { ++runs; }), CallOutcome::kDone);
  EXPECT_EQ(runs, 2);
}

// A call that hangs is abandoned at the limit; its source fails at once until the call returns,
// other sources are not held by it, and the source answers again afterwards.
TEST(BoundedCalls, AHungSourceIsStuckUntilItsCallReturns) {
  const BoundedCalls calls(50ms);
  auto gate = std::make_shared<Gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(calls.Call("hwmon",
                       [gate, returned] {
                         gate->Wait();
                         *returned = true;
                       }),
            CallOutcome::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  int runs = 0;
  EXPECT_EQ(calls.Call("hwmon", [&runs] { ++runs; }), CallOutcome::kStuck);
  EXPECT_EQ(runs, 0) << "a stuck source's work is not started again";
  EXPECT_EQ(calls.Call("cpufreq", [&runs] { ++runs; }), CallOutcome::kDone);
  EXPECT_EQ(runs, 1);

  gate->Open();
  ASSERT_TRUE(WaitFor([&] { return returned->load(); }));
  // The helper clears the mark right after the work returns.
  ASSERT_TRUE(WaitFor([&] { return calls.Call("hwmon", [] {}) == CallOutcome::kDone; }));
}

// A batch: one hand-over for all, each piece bounded alone. The hung piece fails, the one after
// it still runs (on another helper), and a source stuck from before is not run at all.
TEST(BoundedCallsConcurrent, ABatchFailsOnlyItsHungPiece) {
  const BoundedCalls calls(50ms);
  auto gate = std::make_shared<Gate>();
  ASSERT_EQ(calls.Call("thermal_zone", [gate] { gate->Wait(); }), CallOutcome::kTimedOut);

  auto runs = std::make_shared<std::atomic<int>>(0);
  std::vector<BoundedWork> works;
  works.push_back({"netclass", [runs] { ++*runs; }});
  works.push_back({"thermal_zone", [runs] { ++*runs; }});
  works.push_back({"hwmon", [gate] { gate->Wait(); }});
  works.push_back({"cpufreq", [runs] { ++*runs; }});
  const auto results = calls.CallEach(std::move(works));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].outcome, CallOutcome::kDone);
  EXPECT_EQ(results[1].outcome, CallOutcome::kStuck);
  EXPECT_EQ(results[2].outcome, CallOutcome::kTimedOut);
  EXPECT_GE(results[2].took, 50ms);
  EXPECT_EQ(results[3].outcome, CallOutcome::kDone);
  EXPECT_EQ(runs->load(), 2) << "the stuck source's piece is not run";

  gate->Open();
  ASSERT_TRUE(WaitFor([&] { return calls.Call("hwmon", [] {}) == CallOutcome::kDone; }));
  EXPECT_TRUE(WaitFor([&] { return calls.Call("thermal_zone", [] {}) == CallOutcome::kDone; }));
}

// A batch started now and waited for later: a piece done meanwhile is done; a hung one is
// marked stuck even when the batch is dropped without a wait.
TEST(BoundedCallsConcurrent, AStartedBatchIsWaitedForLaterOrAtItsEnd) {
  const BoundedCalls calls(50ms);
  std::vector<BoundedWork> works;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  works.push_back({"netclass", [ran] { *ran = true; }});
  StartedBatch started = calls.StartEach(std::move(works));
  ASSERT_TRUE(WaitFor([&] { return ran->load(); }));
  const auto results = started.Wait();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, CallOutcome::kDone);
  EXPECT_TRUE(started.Wait().empty()) << "only the first wait has results";

  auto gate = std::make_shared<Gate>();
  {
    std::vector<BoundedWork> hung;
    hung.push_back({"hwmon", [gate] { gate->Wait(); }});
    StartedBatch dropped = calls.StartEach(std::move(hung));
  }
  EXPECT_EQ(calls.Call("hwmon", [] {}), CallOutcome::kStuck);
  gate->Open();
  EXPECT_TRUE(WaitFor([&] { return calls.Call("hwmon", [] {}) == CallOutcome::kDone; }));
}

// The instance may go before a helper still in a call: the helper ends when the call returns.
TEST(BoundedCalls, AHelperOutlivesItsOwner) {
  auto gate = std::make_shared<Gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  {
    const BoundedCalls calls(20ms);
    EXPECT_EQ(calls.Call("thermal_zone",
                         [gate, returned] {
                           gate->Wait();
                           *returned = true;
                         }),
              CallOutcome::kTimedOut);
  }
  gate->Open();
  EXPECT_TRUE(WaitFor([&] { return returned->load(); }));
}

}  // namespace
}  // namespace orbisk::probes::common
