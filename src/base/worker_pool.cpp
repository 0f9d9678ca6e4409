#include "base/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace orbisk::base {

WorkerPool::WorkerPool(std::size_t threads) : workers_(std::max<std::size_t>(threads, 1)) {
  threads_.reserve(workers_.size());
  try {
    for (Worker& worker : workers_) threads_.emplace_back([this, &worker] { Run(worker); });
  } catch (...) {
    // The threads started so far must end before their pool goes.
    Stop();
    Join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  Stop();
  Join();
}

void WorkerPool::Post(Task task) {
  Task dropped;  // released after the lock, since what it holds may post in turn
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      dropped = std::move(task);
      return;
    }
    ready_.push_back(std::move(task));
    wake = ChooseOne();
  }
  Notify(wake);
}

void WorkerPool::PostAt(Clock::time_point when, Task task) {
  Task dropped;
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      dropped = std::move(task);
      return;
    }
    const bool earliest = timed_.empty() || when < timed_.top().when;
    timed_.push(Timed{when, next_order_++, std::move(task)});
    if (watcher_ != nullptr) {
      if (earliest) wake = Choose(*watcher_);  // it waits for a later moment: it looks again
    } else if (!idle_.empty()) {
      wake = ChooseOne();  // becomes the watcher
    }
    // Otherwise every thread is busy, and the first to finish looks at the timed work.
  }
  Notify(wake);
}

void WorkerPool::Stop() {
  std::deque<Task> dropped;
  decltype(timed_) dropped_timed;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(ready_);
    dropped_timed.swap(timed_);
    for (Worker& worker : workers_) Choose(worker);
  }
  for (Worker& worker : workers_) Notify(&worker);
}

void WorkerPool::Join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::Run(Worker& self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopping_) return;
    if (!timed_.empty()) TakeDue(Clock::now());
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      // More work than this thread, or timed work that nobody watches any more: another thread.
      Worker* wake = nullptr;
      if (!ready_.empty() || (!timed_.empty() && watcher_ == nullptr)) wake = ChooseOne();
      lock.unlock();
      Notify(wake);
      task();
      task = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (!timed_.empty() && watcher_ == nullptr) {
      watcher_ = &self;
      const Clock::time_point until = timed_.top().when;  // a copy: the queue changes meanwhile
      self.wake.wait_until(lock, until, [&] { return self.woken || stopping_; });
      watcher_ = nullptr;
    } else {
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return self.woken || stopping_; });
    }
    self.woken = false;
  }
}

void WorkerPool::TakeDue(Clock::time_point now) {
  while (!timed_.empty() && timed_.top().when <= now) {
    ready_.push_back(std::move(timed_.top().task));
    timed_.pop();
  }
}

WorkerPool::Worker* WorkerPool::ChooseOne() {
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    return Choose(*worker);
  }
  return watcher_ != nullptr ? Choose(*watcher_) : nullptr;
}

WorkerPool::Worker* WorkerPool::Choose(Worker& worker) {
  worker.woken = true;
  return &worker;
}

void WorkerPool::Notify(Worker* worker) {
  if (worker != nullptr) worker->wake.notify_one();
}

}  // namespace orbisk::base
