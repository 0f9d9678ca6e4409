#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/gate.hpp"
#include "support/time_scale.hpp"

namespace orbisk::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orbisk::testing::Gate;
using orbisk::testing::Scaled;
using orbisk::testing::WaitFor;

// Counts the tasks that ran, from several posting threads at once.
TEST(WorkerPoolConcurrent, PostsFromSeveralThreadsAllRun) {
  WorkerPool pool(4);
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        pool.Post([&ran] { ++ran; });
        pool.PostAt(Clock::now() + std::chrono::microseconds(i), [&ran] { ++ran; });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(WaitFor([&] { return ran.load() == 2000; }));
}

// Work posted one piece after the other keeps to the thread that became idle last, instead of
// going round all of them: most pieces run on the thread of the piece before (a thread preempted
// right after its task, before it is idle again, lets one piece go to another).
TEST(WorkerPoolConcurrent, SuccessiveWorkKeepsToTheLastIdleThread) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 64;
  WorkerPool pool(kThreads);
  std::set<std::thread::id> used;
  std::thread::id last;
  int same_as_last = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::promise<std::thread::id> ran;
    pool.Post([&ran] { ran.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> id = ran.get_future();
    ASSERT_EQ(id.wait_for(Scaled(5s)), std::future_status::ready);
    const std::thread::id now = id.get();
    if (now == last) ++same_as_last;
    last = now;
    used.insert(now);
  }
  EXPECT_GT(same_as_last, kRounds / 2) << used.size() << " threads used";
}

// Timed work runs once its moment has passed, earliest first, ties in posting order; a task
// posted for before the one being waited for is not held up by it.
TEST(WorkerPoolConcurrent, TimedWorkRunsInTimeOrderAndAnEarlierOneIsNotHeldUp) {
  WorkerPool pool(1);  // one thread: the order the tasks are taken in is the order they run in
  std::mutex mu;
  std::vector<int> order;
  std::vector<bool> on_time;
  auto note = [&](int id, Clock::time_point when) {
    return [&, id, when] {
      std::lock_guard lock(mu);
      order.push_back(id);
      on_time.push_back(Clock::now() >= when);
    };
  };
  const Clock::time_point start = Clock::now();
  const Clock::time_point late = start + 1h;  // never reached: dropped when the pool goes
  pool.PostAt(late, note(0, late));
  pool.PostAt(start + 60ms, note(3, start + 60ms));
  pool.PostAt(start + 30ms, note(1, start + 30ms));
  pool.PostAt(start + 30ms, note(2, start + 30ms));
  // Later work piling up meanwhile (the queue grows under the waiting thread) holds up nothing.
  for (int i = 0; i < 100; ++i) pool.PostAt(late + std::chrono::seconds(i), [] {});
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return order.size() == 3;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(on_time, (std::vector<bool>{true, true, true}));
}

// With its only thread waiting for timed work, posted work still runs at once; with that thread
// busy, timed work that came due meanwhile runs when it is free.
TEST(WorkerPoolConcurrent, OneThreadServesPostedAndTimedWork) {
  WorkerPool pool(1);
  pool.PostAt(Clock::now() + 1h, [] {});
  std::promise<void> posted;
  pool.Post([&posted] { posted.set_value(); });
  ASSERT_EQ(posted.get_future().wait_for(Scaled(5s)), std::future_status::ready);

  Gate busy;
  pool.Post([&busy] { busy.Wait(); });
  std::promise<void> timed;
  pool.PostAt(Clock::now() + 10ms, [&timed] { timed.set_value(); });
  std::future<void> timed_ran = timed.get_future();
  EXPECT_EQ(timed_ran.wait_for(50ms), std::future_status::timeout);
  busy.Open();
  EXPECT_EQ(timed_ran.wait_for(Scaled(5s)), std::future_status::ready);
}

// Stop drops the work not started, timed or not (what it holds is released), and what is posted
// after it; the task running meanwhile ends before Join returns.
TEST(WorkerPoolConcurrent, StopDropsWaitingWorkAndJoinWaitsForTheRunningTask) {
  auto held = std::make_shared<int>(0);
  std::atomic<bool> running_ended{false};
  std::atomic<int> dropped_ran{0};
  Gate release;
  std::promise<void> started;
  {
    WorkerPool pool(1);
    pool.Post([&] {
      started.set_value();
      release.Wait();
      running_ended = true;
    });
    ASSERT_EQ(started.get_future().wait_for(Scaled(5s)), std::future_status::ready);
    pool.Post([held, &dropped_ran] { ++dropped_ran; });
    pool.PostAt(Clock::now(), [held, &dropped_ran] { ++dropped_ran; });
    pool.Stop();
    EXPECT_EQ(held.use_count(), 1);
    pool.Post([held, &dropped_ran] { ++dropped_ran; });
    EXPECT_EQ(held.use_count(), 1);
    release.Open();
    pool.Join();
    EXPECT_TRUE(running_ended.load());
  }
  EXPECT_EQ(dropped_ran.load(), 0);
}

}  // namespace
}  // namespace orbisk::base
