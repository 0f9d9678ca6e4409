#include "http/connection_slots.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "http/descriptor_limit.hpp"

namespace orbisk::http {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionSlots::Clock;

// Slots under test with a clock the test moves, the connections they drop by name, and the
// lines they report.
struct Book {
  Book(std::size_t max_connections, std::size_t max_handshakes)
      : slots(
            max_connections, max_handshakes,
            [this](const std::string& line) { lines.push_back(line); }, [this] { return now; }) {}

  ConnectionSlots::Slot& Open(const std::string& name) {
    open[name] = slots.Open([this, name] { dropped.push_back(name); });
    return open[name];
  }

  Clock::time_point now{};
  std::vector<std::string> dropped;
  std::vector<std::string> lines;
  ConnectionSlots slots;
  std::map<std::string, ConnectionSlots::Slot> open;
};

TEST(ConnectionSlots, PastTheHandshakeCapTheOldestInProgressIsDropped) {
  Book book(100, 3);
  for (const char* name : {"a", "b", "c"}) book.Open(name).StartHandshake();
  EXPECT_TRUE(book.dropped.empty());
  // A handshake that is over leaves the count, and is never dropped for one.
  book.open["b"].EndHandshake();
  book.Open("d").StartHandshake();
  EXPECT_TRUE(book.dropped.empty());
  EXPECT_EQ(book.slots.handshakes(), 3u);

  book.Open("e").StartHandshake();
  book.Open("f").StartHandshake();
  EXPECT_EQ(book.dropped, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(book.slots.handshakes(), 3u);
  // The dropped count no more, though their sockets are still closing.
  EXPECT_EQ(book.slots.open(), 4u);
  // A handshake that ends because its connection went gives its place back.
  book.open.erase("d");
  book.Open("g").StartHandshake();
  EXPECT_EQ(book.dropped.size(), 2u);
  // What a dropped connection does afterwards changes nothing, and its end counts once.
  book.open["a"].StartHandshake();
  book.open["a"].EndHandshake();
  { ConnectionSlots::Busy busy(book.open["a"]); }
  book.open.erase("a");
  EXPECT_EQ(book.slots.open(), 4u);
  EXPECT_EQ(book.slots.handshakes(), 3u);
}

TEST(ConnectionSlots, PastTheConnectionCapTheLongestWaitingIsClosedNeverABusyOne) {
  Book book(3, 100);
  book.Open("a");
  book.Open("b");
  book.Open("c");
  EXPECT_FALSE(book.slots.Full());
  {
    ConnectionSlots::Busy busy_a(book.open["a"]);
    book.Open("d");  // a is busy: b has waited longest
    EXPECT_EQ(book.dropped, (std::vector<std::string>{"b"}));
    ConnectionSlots::Busy busy_c(book.open["c"]);
    ConnectionSlots::Busy busy_d(book.open["d"]);
    // Every one is busy: Full() holds, and one accepted meanwhile gets in past the cap.
    EXPECT_TRUE(book.slots.Full());
    book.Open("e");
    EXPECT_EQ(book.dropped.size(), 1u);
    EXPECT_EQ(book.slots.open(), 4u);
  }
  // Their answers written, they wait again in the order they finished: e (never busy), then d,
  // c and a. The next one makes room down to the cap.
  EXPECT_FALSE(book.slots.Full());
  book.Open("f");
  EXPECT_EQ(book.dropped, (std::vector<std::string>{"b", "e", "d"}));
  EXPECT_EQ(book.slots.open(), 3u);
  book.open.erase("c");  // a connection that ends makes room of its own
  book.Open("g");
  EXPECT_EQ(book.dropped.size(), 3u);
  EXPECT_EQ(book.slots.open(), 3u);
}

TEST(ConnectionSlots, AReachedCapIsSaidOnceAMinute) {
  Book book(2, 1);
  book.Open("a").StartHandshake();
  book.Open("b").StartHandshake();  // past the handshake cap: drops a
  book.Open("c");
  book.Open("d");  // past the connection cap: drops b
  ASSERT_EQ(book.dropped, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(book.lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      book.lines[0],
      std::regex(
          R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TLS handshakes: 1 in progress, the most )"
          R"(allowed; each new connection drops the oldest \(said at most once a minute\)\n)")))
      << book.lines[0];
  EXPECT_TRUE(std::regex_match(
      book.lines[1],
      std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d connections: 2 open, the most allowed; each )"
                 R"(new one closes the one that has waited longest for its client \(said at most )"
                 R"(once a minute\)\n)")))
      << book.lines[1];

  book.now += 59s;
  book.Open("e").StartHandshake();  // drops c, then nothing: no handshake in progress
  book.Open("f").StartHandshake();  // drops d, then e
  EXPECT_EQ(book.dropped.size(), 5u);
  EXPECT_EQ(book.lines.size(), 2u);
  book.now += 1s;
  book.Open("g").StartHandshake();  // drops f: a minute since the handshake line
  EXPECT_EQ(book.lines.size(), 3u);
  book.Open("h");
  book.Open("i");  // drops g: a minute since the connection line too
  EXPECT_EQ(book.dropped.size(), 7u);
  EXPECT_EQ(book.lines.size(), 4u);
  EXPECT_NE(book.lines[2].find(" TLS handshakes: "), std::string::npos);
  EXPECT_NE(book.lines[3].find(" connections: "), std::string::npos);

  // Without a report (plain HTTP) the caps hold just the same, in silence.
  ConnectionSlots silent(1, 1, nullptr);
  std::vector<ConnectionSlots::Slot> kept;
  int drops = 0;
  for (int i = 0; i < 3; ++i) kept.push_back(silent.Open([&drops] { ++drops; }));
  EXPECT_EQ(drops, 2);
}

TEST(ConnectionSlots, TheCapLeavesAReserveOfTheDescriptorLimit) {
  const struct {
    std::size_t limit, cap;
  } cases[] = {
      {1'048'576, 1'048'448},
      {20'000, 19'872},
      {1'024, 896},
      {256, 128},
      {200, 100},
      {64, 32},
      {1, 1},
      {0, 1},
      {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() - 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(ConnectionCapFor(c.limit), c.cap);
  }
}

}  // namespace
}  // namespace orbisk::http
