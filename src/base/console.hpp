#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orbisk::base {

/// Writes a whole line or record to standard output with one write(2) (the call is repeated
/// only for what a partial write left), so concurrent lines never interleave mid-line. Once
/// StartConsoleWriter has run, the text is queued for the console writer instead, and the call
/// never waits for the output.
void WriteStdout(std::string_view text);

/// The same for standard error.
void WriteStderr(std::string_view text);

/// From now on WriteStdout and WriteStderr queue their text for one writer thread of the
/// process, so that an output that does not drain (a paused terminal, a full pipe) cannot hold
/// the caller. Called once, before serving. Without a thread to be had, writes stay direct.
void StartConsoleWriter();

/// Waits until every line queued so far has been written, at most until `deadline`; true when
/// all were. True at once when no console writer runs (direct writes are already done).
bool FlushConsole(std::chrono::steady_clock::time_point deadline);

/// A new line is let into the queue while the lines waiting there take fewer bytes than this
/// (each counting kConsoleLineOverhead more): thousands of console lines, a few large failure
/// records. The queue so holds at most this plus one line.
inline constexpr std::size_t kConsoleQueueBytes = 256 * 1024;
inline constexpr std::size_t kConsoleLineOverhead = 64;

/// After the queue runs empty, a writer that found more than one line since it last woke (lines
/// come faster than it wakes) waits this long for more before it sleeps until woken: a line then
/// waits at most this long for a writer that is not already awake. One line at a time wakes it
/// each time, without the extra wake-up of a linger that ends with nothing.
inline constexpr std::chrono::microseconds kConsoleLinger{1000};

/// A bounded queue of console lines and the one thread that writes them, each with one write(2),
/// in the order they were queued, whatever their descriptor. When the queue is full, a new line
/// is dropped and counted; once its descriptor's output flows again, that descriptor gets one
/// line "orbisk: N console lines dropped: output stalled" where the lines are missing. A line
/// is let in whatever its size while the queue is not full.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(std::size_t max_queued_bytes = kConsoleQueueBytes);
  /// Waits for the thread, which may be blocked in a write: destroy it only when the output
  /// drains. The process's own writer is never destroyed.
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  /// Queues `text` for descriptor `fd`, or drops it when the queue is full; never waits for the
  /// output.
  void Write(int fd, std::string_view text);
  /// See FlushConsole.
  bool Flush(std::chrono::steady_clock::time_point deadline);

 private:
  struct Line {
    int fd;
    std::string text;
  };

  void Run();
  void QueueDropNotice(int fd);

  const std::size_t max_queued_bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the writer: a line was queued, or the end
  std::condition_variable idle_;  // flushes: the queue has been written out
  std::deque<Line> queue_;
  std::size_t queued_bytes_ = 0;
  std::map<int, std::uint64_t> dropped_;  // lines dropped per descriptor, not yet told
  bool writer_waiting_ = false;
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts when everything above is ready
};

}  // namespace orbisk::base
