#include "base/console.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace orbisk::base {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A descriptor left non-blocking by whoever opened it: wait until it takes more.
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      return;  // a closed or broken console must never fail a request
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t Cost(std::string_view text) { return text.size() + kConsoleLineOverhead; }

// The process's writer, once started; never destroyed, so a thread blocked in a write at exit
// holds nothing that goes away under it.
std::atomic<ConsoleWriter*> process_writer{nullptr};

}  // namespace

ConsoleWriter::ConsoleWriter(std::size_t max_queued_bytes)
    : max_queued_bytes_(max_queued_bytes), thread_([this] { Run(); }) {}

ConsoleWriter::~ConsoleWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ConsoleWriter::Write(int fd, std::string_view text) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Judged by what waits already, not by the line's own size: a failure record larger than
    // the bound still gets in behind a few lines, and only a stalled output loses lines.
    if (queued_bytes_ >= max_queued_bytes_) {
      ++dropped_[fd];
      return;
    }
    QueueDropNotice(fd);  // the gap comes before this line
    queue_.push_back(Line{fd, std::string(text)});
    queued_bytes_ += Cost(text);
    wake = writer_waiting_;
  }
  if (wake) wake_.notify_one();
}

bool ConsoleWriter::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return queue_.empty() && !writing_; });
}

// Called with the mutex held. The notice may take the queue past its bound: there is at most
// one per descriptor for each line let in.
void ConsoleWriter::QueueDropNotice(int fd) {
  auto it = dropped_.find(fd);
  if (it == dropped_.end()) return;
  std::string notice =
      "orbisk: " + std::to_string(it->second) + " console lines dropped: output stalled\n";
  queued_bytes_ += Cost(notice);
  queue_.push_back(Line{fd, std::move(notice)});
  dropped_.erase(it);
}

void ConsoleWriter::Run() {
  std::unique_lock lock(mutex_);
  bool lingered = false;
  std::size_t written_since_wake = 0;
  while (true) {
    if (queue_.empty()) {
      // Everything queued before the drops is out, so the output flows again: tell them now.
      while (!dropped_.empty()) QueueDropNotice(dropped_.begin()->first);
    }
    if (queue_.empty()) {
      idle_.notify_all();
      if (stop_) return;
      if (!lingered && written_since_wake > 1) {
        // A moment without asking to be woken: under a steady flow of lines one wake-up then
        // carries all that came meanwhile, where waking for each line would cost more than
        // writing it.
        lingered = true;
        written_since_wake = 0;
        wake_.wait_for(lock, kConsoleLinger, [this] { return stop_; });
        continue;
      }
      writer_waiting_ = true;
      wake_.wait(lock, [this] { return !queue_.empty() || stop_; });
      writer_waiting_ = false;
      written_since_wake = 0;
      continue;
    }
    lingered = false;
    ++written_since_wake;
    Line line = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= Cost(line.text);
    writing_ = true;
    lock.unlock();
    WriteAll(line.fd, line.text);
    lock.lock();
    writing_ = false;
  }
}

void WriteStdout(std::string_view text) {
  if (ConsoleWriter* writer = process_writer.load(std::memory_order_acquire)) {
    writer->Write(STDOUT_FILENO, text);
  } else {
    WriteAll(STDOUT_FILENO, text);
  }
}

void WriteStderr(std::string_view text) {
  if (ConsoleWriter* writer = process_writer.load(std::memory_order_acquire)) {
    writer->Write(STDERR_FILENO, text);
  } else {
    WriteAll(STDERR_FILENO, text);
  }
}

void StartConsoleWriter() {
  if (process_writer.load() != nullptr) return;
  try {
    process_writer.store(new ConsoleWriter(), std::memory_order_release);
  } catch (const std::system_error&) {
    // No thread to be had: the lines keep being written directly.
  }
}

bool FlushConsole(std::chrono::steady_clock::time_point deadline) {
  ConsoleWriter* writer = process_writer.load(std::memory_order_acquire);
  return writer == nullptr || writer->Flush(deadline);
}

}  // namespace orbisk::base
