#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace orbisk::base {

/// A fixed set of threads for work that may block, with timed work that holds no thread while it
/// waits.
///
/// Work goes to the thread that became idle last. Back-to-back requests then keep to one thread,
/// so its processor's caches stay warm and the other threads stay asleep: with work handed round
/// the threads in turn, a scrape of the metrics cost a third more CPU on a many-processor host.
/// Safe to use from any thread.
class WorkerPool {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  /// Starts `threads` threads (at least one); throws std::system_error when one cannot start.
  explicit WorkerPool(std::size_t threads);
  /// Stop, then Join.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Runs `task` on one of the threads, as soon as one is free.
  void Post(Task task);
  /// Runs `task` like Post once `when` has passed. Timed tasks due at the same moment run in the
  /// order they were posted.
  void PostAt(Clock::time_point when, Task task);
  /// Drops the work not started yet, timed work included, and lets the threads end once their
  /// current task returns. Later posts are dropped too.
  void Stop();
  /// Waits for the threads to end; call Stop first (or the threads wait for work for ever).
  void Join();

 private:
  // A thread's own wake-up, so that one chosen thread is woken and not whichever the system
  // picks. Guarded by the pool's mutex.
  struct Worker {
    std::condition_variable wake;
    bool woken = false;
  };
  struct Timed {
    Clock::time_point when;
    std::uint64_t order;  // ties run in posting order
    mutable Task task;    // moved out when the entry is popped
    bool operator>(const Timed& other) const {
      return when != other.when ? when > other.when : order > other.order;
    }
  };

  void Run(Worker& self);
  // Moves the timed work that is due into the ready queue. Called with the lock held.
  void TakeDue(Clock::time_point now);
  // Marks the most recently idle thread woken, or the timer watcher when none is idle, and
  // returns it (null: none); Choose marks the one given. Called with the lock held.
  Worker* ChooseOne();
  static Worker* Choose(Worker& worker);
  // Wakes a thread chosen, after the lock is released: woken under it, the thread would only
  // wait again for the lock its waker holds.
  static void Notify(Worker* worker);

  std::mutex mu_;
  std::deque<Task> ready_;
  std::priority_queue<Timed, std::vector<Timed>, std::greater<>> timed_;
  std::uint64_t next_order_ = 0;
  std::vector<Worker*> idle_;  // waiting for work, the most recent last
  Worker* watcher_ = nullptr;  // idle too, waiting for the earliest timed task
  bool stopping_ = false;
  std::vector<Worker> workers_;
  std::vector<std::thread> threads_;
};

}  // namespace orbisk::base
