#include "base/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orbisk::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe whose read end this test drains, or leaves alone to stall the writer.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    CloseWrite();
    ::close(read_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return read_; }
  int write_end() const { return write_; }
  void CloseWrite() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

  /// Reads what arrives until `done` holds for the text read so far, or `limit` has passed.
  template <class Done>
  std::string ReadUntil(Done done, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (!done(text) && Clock::now() < deadline) {
      pollfd pfd{read_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(read_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

  /// Everything until every write end is closed.
  std::string ReadToEnd(std::chrono::milliseconds limit) {
    bool closed = false;
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (!closed && Clock::now() < deadline) {
      pollfd pfd{read_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(read_, buf, sizeof buf);
      closed = n <= 0;
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "an unfinished line at the end";
  return lines;
}

// Line `seq` of writer `thread`: its numbers, then a filler whose length varies, up to far
// more than a pipe takes in one atomic write.
std::string ThreadLine(int thread, int seq) {
  const std::size_t filler = seq % 50 == 0 ? 20000 : static_cast<std::size_t>(seq % 300);
  return "t" + std::to_string(thread) + " " + std::to_string(seq) + " " +
         std::string(filler, static_cast<char>('a' + thread)) + "\n";
}

TEST(ConsoleWriterConcurrent, LinesFromManyThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 1000;
  Pipe pipe;
  auto reader = std::async(std::launch::async, [&] { return pipe.ReadToEnd(60s); });
  {
    ConsoleWriter writer(std::size_t{256} << 20);  // room for everything: nothing is dropped
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, &pipe, t] {
        for (int seq = 0; seq < kLinesEach; ++seq)
          writer.Write(pipe.write_end(), ThreadLine(t, seq));
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(writer.Flush(Clock::now() + 30s));
  }
  pipe.CloseWrite();
  ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);

  std::vector<int> next(kThreads, 0);
  for (const std::string& line : Lines(reader.get())) {
    int thread = -1, seq = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d ", &thread, &seq), 2) << line.substr(0, 80);
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line.substr(0, 80);
    ASSERT_EQ(seq, next[thread]) << "thread " << thread << ": a line lost or out of order";
    ASSERT_EQ(line + "\n", ThreadLine(thread, seq)) << "a line cut or mixed with another";
    ++next[thread];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLinesEach));
}

TEST(ConsoleWriter, TwoDescriptorsKeepTheOrderTheLinesWereProduced) {
  // Standard output and standard error often end in the same place; two descriptors of one
  // pipe show the order across both.
  Pipe pipe;
  const int other = ::dup(pipe.write_end());
  ASSERT_GE(other, 0);
  std::string want;
  {
    ConsoleWriter writer;
    for (int i = 0; i < 200; ++i) {
      const std::string line = std::to_string(i) + (i % 3 == 0 ? " err\n" : " out\n");
      writer.Write(i % 3 == 0 ? other : pipe.write_end(), line);
      want += line;
    }
    EXPECT_TRUE(writer.Flush(Clock::now() + 10s));
  }
  ::close(other);
  pipe.CloseWrite();
  EXPECT_EQ(pipe.ReadToEnd(10s), want);
}

// What came out of a stalled console: numbered lines, and where lines are missing a count of
// exactly those.
struct Account {
  int written = 0;
  int dropped = 0;
  int notices = 0;
  bool in_order = true;
};

Account Tally(const std::vector<std::string>& lines) {
  Account account;
  int next = 0;  // the number the next line should have
  int told = 0;  // lines counted as dropped since the last line
  for (const std::string& line : lines) {
    int n = -1;
    if (std::sscanf(line.c_str(), "line %d ", &n) == 1) {
      if (n != next + told) account.in_order = false;
      ++account.written;
      next = n + 1;
      told = 0;
    } else if (std::sscanf(line.c_str(), "orbisk: %d console lines dropped: output stalled", &n) ==
               1) {
      ++account.notices;
      account.dropped += n;
      told += n;
    } else {
      account.in_order = false;
    }
  }
  return account;
}

TEST(ConsoleWriterConcurrent, StalledOutputDropsAndCountsLinesThenSaysHowMany) {
  Pipe pipe;
  ::fcntl(pipe.write_end(), F_SETPIPE_SZ, 4096);  // the smallest pipe: it fills at once
  constexpr int kLines = 2000;
  auto line = [](int i) { return "line " + std::to_string(i) + " of the stalled console\n"; };
  std::string text;
  {
    ConsoleWriter writer(32 * 1024);  // more than the pipe takes
    // Nobody reads: every write must still return at once.
    auto writes = std::async(std::launch::async, [&] {
      for (int i = 0; i < kLines; ++i) writer.Write(pipe.write_end(), line(i));
    });
    const bool returned = writes.wait_for(10s) == std::future_status::ready;
    if (!returned) pipe.ReadToEnd(1s);  // unblock it, so the test can end
    ASSERT_TRUE(returned) << "a write waited for the stalled output";
    EXPECT_FALSE(writer.Flush(Clock::now() + 100ms));  // bounded even while stalled

    // The output drains: every line is written or counted.
    text = pipe.ReadUntil(
        [&](const std::string& t) {
          if (t.empty() || t.back() != '\n') return false;
          Account a = Tally(Lines(t));
          return a.written + a.dropped == kLines;
        },
        10s);
    writer.Write(pipe.write_end(), "after the stall\n");
    EXPECT_TRUE(writer.Flush(Clock::now() + 10s));
  }
  pipe.CloseWrite();
  text += pipe.ReadToEnd(10s);

  std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after the stall");
  lines.pop_back();
  const Account account = Tally(lines);
  EXPECT_TRUE(account.in_order) << text;
  EXPECT_EQ(account.written + account.dropped, kLines) << text;
  EXPECT_GT(account.dropped, 0);
  EXPECT_GE(account.notices, 1);
  // The lines that found room came out, in order, from the first one on.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0] + "\n", line(0));
}

// A failure record can be larger than the whole bound (a request head of up to 1 MiB); a slow
// writer that still has a few short lines to write must not lose it.
TEST(ConsoleWriter, ARecordLargerThanTheBoundGetsInBehindAFewLines) {
  Pipe pipe;
  ::fcntl(pipe.write_end(), F_SETPIPE_SZ, 4096);
  const std::string fill(8 * 1024 - 1, 'f');
  const std::string record(40 * 1024 - 1, 'r');
  std::string text;
  {
    ConsoleWriter writer(32 * 1024);
    writer.Write(pipe.write_end(), fill + "\n");  // the writer blocks on the full pipe
    writer.Write(pipe.write_end(), "short line\n");
    writer.Write(pipe.write_end(), record + "\n");
    writer.Write(pipe.write_end(), "behind the record: the queue is full now\n");
    text = pipe.ReadUntil(
        [](const std::string& t) { return t.find("lines dropped") != std::string::npos; }, 10s);
    EXPECT_TRUE(writer.Flush(Clock::now() + 10s));
  }
  pipe.CloseWrite();
  text += pipe.ReadToEnd(10s);
  EXPECT_EQ(Lines(text),
            (std::vector<std::string>{fill, "short line", record,
                                      "orbisk: 1 console lines dropped: output stalled"}));
}

TEST(ConsoleWriter, FlushWithoutTheProcessWriterReturnsAtOnce) {
  EXPECT_TRUE(FlushConsole(Clock::now()));
}

}  // namespace
}  // namespace orbisk::base
