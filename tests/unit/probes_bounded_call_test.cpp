#include "probes/common/bounded_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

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
