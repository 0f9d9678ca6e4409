/*
 * Checks the client's side of an iperf3 test without a server: reading the query, building and
 * reading control messages, following the server's states, and writing the JSON report. The parts
 * are tested in about the order a run uses them. The reader and the report are compared as encoded
 * text, so the order of members matters in those checks. The protocol tests dwell on figures a
 * server could send that do not fit this side's types or cannot be computed with. The report is
 * stateful: intervals go in first, in order, then the end, and then the whole document is taken.
 */
#include "nettest/iperf/control_protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "http/json.hpp"
#include "http/json_reader.hpp"
#include "nettest/iperf/iperf_request.hpp"
#include "nettest/iperf/json_report.hpp"
#include "nettest/iperf/server_states.hpp"

namespace orbisk::nettest::iperf {
namespace {

// EncodeTo writes into a string given by the caller; this wrapper starts from an empty one so that
// values can be compared as text.
std::string Encoded(const http::json::Value& value) {
  std::string text;
  http::json::EncodeTo(text, value);
  return text;
}

TEST(Iperf3Query, ReadsHostPortTimeReverseAndStreams) {
  // An empty value counts as absent and gives the default. Port is the lenient one: 0 and abc also
  // become 5201, while -1 and 65536 are refused. Time and parallel refuse 0, and time=abc is an
  // error. Only reverse=1 turns the direction round; yes leaves it off.
  const struct {
    const char* query;
    const char* error;  // empty when the query is accepted
    int port, seconds, streams;
    bool reverse;
  } cases[] = {
      {"host=h", "", 5201, 5, 1, false},
      {"host=h&port=&time=&parallel=", "", 5201, 5, 1, false},
      {"host=h&port=0&time=1&parallel=8&reverse=1", "", 5201, 1, 8, true},
      {"host=h&port=abc&time=30&reverse=0", "", 5201, 30, 1, false},
      {"host=h&port=65535&reverse=yes", "", 65535, 5, 1, false},
      {"", "host is empty", 0, 0, 0, false},
      {"host=&port=1", "host is empty", 0, 0, 0, false},
      {"host=h&port=-1", "port must be between 1 and 65535", 0, 0, 0, false},
      {"host=h&port=65536", "port must be between 1 and 65535", 0, 0, 0, false},
      {"host=h&time=0", "time must be between 1 and 30", 0, 0, 0, false},
      {"host=h&time=31", "time must be between 1 and 30", 0, 0, 0, false},
      {"host=h&time=abc", "time must be between 1 and 30", 0, 0, 0, false},
      {"host=h&parallel=0", "parallel must be between 1 and 8", 0, 0, 0, false},
      {"host=h&parallel=9", "parallel must be between 1 and 8", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Result<Iperf3Request> read = ReadIperf3Query(http::Query::Parse(c.query));
    // The zeros in the refused rows are fillers, so the fields are not looked at after an error.
    if (*c.error != '\0') {
      EXPECT_EQ(read.err.message(), c.error);
      continue;
    }
    ASSERT_FALSE(read.err) << read.err.message();
    EXPECT_EQ(read.value.host, "h");
    EXPECT_EQ(read.value.port, c.port);
    EXPECT_EQ(read.value.seconds, c.seconds);
    EXPECT_EQ(read.value.streams, c.streams);
    EXPECT_EQ(read.value.reverse, c.reverse);
  }
}

TEST(Iperf3Query, NamesOfIperf3OptionsNotOfferedAreRefusedWhateverTheirValue) {
  // The name alone decides: udp, udp=0 and udp=1 get the same refusal. An option that would change
  // the test is thus reported instead of being dropped in silence.
  const struct {
    const char* query;
    const char* error;  // empty when the query is accepted
  } cases[] = {
      {"host=h&udp=1", "udp is not supported: only TCP tests run"},
      {"host=h&udp=0", "udp is not supported: only TCP tests run"},
      {"host=h&udp", "udp is not supported: only TCP tests run"},
      {"udp=1", "udp is not supported: only TCP tests run"},  // before the missing host
      {"host=h&sctp=1", "sctp is not supported: only TCP tests run"},
      {"host=h&bitrate=10M", "bitrate is not supported: tests run without a rate limit"},
      {"host=h&bandwidth=10M", "bandwidth is not supported: tests run without a rate limit"},
      {"host=h&bytes=1G", "bytes is not supported: a test runs for its time"},
      {"host=h&bidir=1", "bidir is not supported: a test runs one way, reverse=1 for the other"},
      {"host=h&length=1K", "length is not supported: writes are 128 KiB"},
      {"host=h&omit=2", "omit is not supported: no seconds are omitted"},
      {"host=h&interval=2", "interval is not supported: intervals are one second"},
      {"host=h&window=4M", "window is not supported"},
      {"host=h&tos=0x10", "tos is not supported"},
      {"host=h&zerocopy=1", "zerocopy is not supported"},
      {"host=h&no-delay=1", "no-delay is not supported"},
      {"host=h&version6=1", "version6 is not supported"},
      {"host=h&congestion=bbr", "congestion is not supported"},
      // The first in the order given; names decode before they are compared.
      {"host=h&window=1M&udp=1", "window is not supported"},
      {"host=h&set%2Dmss=1400", "set-mss is not supported"},
      // What the agent reads, what changes only iperf3's printing, and names of no iperf3
      // option are not refused; names match exactly.
      {"host=h&time=2&parallel=2&reverse=1&port=5201", ""},
      {"host=h&json=1&format=m&verbose=1", ""},
      {"host=h&key=k&foo=bar&UDP=1&udp_=1&ipv6=1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Result<Iperf3Request> read = ReadIperf3Query(http::Query::Parse(c.query));
    // An accepted query has an error with an empty message, so one comparison covers both
    // outcomes.
    EXPECT_EQ(read.err.message(), c.error);
  }
}

TEST(Iperf3Protocol, MessagesAndFrames) {
  Iperf3Request request;
  request.seconds = 3;
  request.streams = 2;
  // Time is the only limit, so num and blockcount stay 0. The len of 131072 is 128 * 1024, the 128
  // KiB that the refusal of the length option names.
  EXPECT_EQ(ParametersMessage(request, "orbisk 1.0"),
            R"({"tcp":true,"omit":0,"time":3,"num":0,"blockcount":0,"parallel":2,)"
            R"("len":131072,"pacing_timer":1000,"client_version":"orbisk 1.0"})");
  request.reverse = true;
  // The reverse member appears only when it is set, between parallel and len; the forward message
  // above has none at all.
  EXPECT_NE(ParametersMessage(request, "v").find(R"("parallel":2,"reverse":true,"len")"),
            std::string::npos);

  // A frame is the length in four bytes, most significant first, and then the text. The size 6 (4
  // + 2) has to be given because the literal starts with NUL bytes, at which a C string would end.
  EXPECT_EQ(Framed("{}"), std::string("\0\0\0\x02{}", 6));
  // Read most significant byte first: 1 * 256 + 2 = 258.
  const unsigned char small[4] = {0, 0, 1, 2};
  EXPECT_EQ(FrameLength(small).value, 258u);
  // 0x10 in the second byte is 16 * 65536 = 1048576, and the last byte adds 1: one byte over 1
  // MiB, which is refused from the header alone, before any of the message is read.
  const unsigned char huge[4] = {0, 0x10, 0, 1};
  EXPECT_EQ(FrameLength(huge).err.message(), "the server sent a message of 1048577 bytes");

  // The first stream has id 1 and the later ones their index plus 2, so id 2 is never given out:
  // 0, 1 and 7 become 1, 3 and 9.
  EXPECT_EQ(StreamId(0), 1);
  EXPECT_EQ(StreamId(1), 3);
  EXPECT_EQ(StreamId(7), 9);

  const std::string cookie = MakeCookie();
  ASSERT_EQ(cookie.size(), kCookieSize);
  EXPECT_EQ(cookie.back(), '\0');
  // The first character outside the alphabet has to be the closing NUL, which kCookieSize counts.
  // This also rules out a NUL or any other stray byte earlier in the cookie.
  EXPECT_EQ(cookie.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), kCookieSize - 1);
  EXPECT_NE(MakeCookie(), cookie);

  // The second argument is the server's errno. Zero leaves the reason out; 98 is EADDRINUSE on
  // Linux and is spelled out.
  EXPECT_EQ(ServerErrorText(5, 0), "the server failed (iperf3 error 5)");
  EXPECT_EQ(ServerErrorText(9, 98), "the server failed (iperf3 error 9: address already in use)");
}

TEST(Iperf3Protocol, ResultsGoBothWays) {
  SideResults ours;
  ours.cpu_total = 12.5;
  ours.cpu_user = 2.5;
  ours.cpu_system = 10;
  ours.sender_has_retransmits = 1;
  ours.congestion = "cubic";
  // The figures are id, bytes, retransmits, start and end time. The -1 marks an unknown count and
  // must survive the way out and back.
  ours.streams = {{1, 1000, 3, 0, 2.5}, {3, 2000, -1, 0, 2.5}};
  const std::string text = ResultsMessage(ours);
  // With a start position of 0, rfind looks only at the beginning of the text, so this is a check
  // of the prefix: 0 on a match, npos otherwise.
  EXPECT_EQ(
      text.rfind(R"({"cpu_util_total":12.5,"cpu_util_user":2.5,"cpu_util_system":10,)"
                 R"("sender_has_retransmits":1,"congestion_used":"cubic","streams":[{"id":1,)",
                 0),
      0u)
      << text;
  Result<SideResults> back = ReadResults(text);
  ASSERT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value.cpu_total, 12.5);
  EXPECT_EQ(back.value.congestion, "cubic");
  // An assertion, because the lines below index the second stream.
  ASSERT_EQ(back.value.streams.size(), 2u);
  EXPECT_EQ(back.value.streams[1].id, 3);
  EXPECT_EQ(back.value.streams[1].bytes, 2000u);
  EXPECT_EQ(back.value.streams[1].retransmits, -1);
  EXPECT_EQ(back.value.streams[1].end_time, 2.5);

  // Each text gets one step further than the one before it: broken JSON, then no complete CPU
  // figures, then no streams, then a stream whose bytes is not a number.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"{", "the server's results: json: unexpected end of text"},
      {R"({"cpu_util_total":1})", "the server's results lack the CPU figures"},
      {R"({"cpu_util_total":1,"cpu_util_user":1,"cpu_util_system":0,"sender_has_retransmits":1})",
       "the server's results lack the streams"},
      {R"({"cpu_util_total":1,"cpu_util_user":1,"cpu_util_system":0,"sender_has_retransmits":1,)"
       R"("streams":[{"id":1,"bytes":"many"}]})",
       "the server's results hold a stream without its figures"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadResults(c.text).err.message(), c.error);
  }
}

// A server's figures that this side cannot hold or compute with are refused by name, never
// converted: a double past an integer's range is undefined behaviour, an infinity cannot be
// written back as JSON.
TEST(Iperf3Protocol, ResultsOutOfRangeAreRefusedByName) {
  // Puts the given stream second, after a sound one, so an error has to name index 1 and cannot
  // merely be reporting the first stream.
  auto results = [](const std::string& cpu, const std::string& stream) {
    return R"({"cpu_util_total":)" + cpu +
           R"(,"cpu_util_user":1,"cpu_util_system":0,"sender_has_retransmits":1,"streams":[)"
           R"({"id":1,"bytes":1000,"retransmits":0,"start_time":0,"end_time":2},{)" +
           stream + "}]}";
  };
  const std::string good = R"("id":3,"bytes":1000,"retransmits":-1,"start_time":0,"end_time":2)";
  // A CPU figure over 100 is fine, and so is 2^53 bytes. The retransmits 2^64 - 1 and 2^64 - 2
  // must be read as integers to be told apart, as both round to 2^64 in a double. An id of
  // 2147483648 is one past the largest int. Times of -1e308 and 1e308 are finite but their
  // difference is not, and 1e15 bytes in 1e-300 seconds would give an infinite rate. Equal start
  // and end times are taken; an end before the start is not.
  const struct {
    std::string text;
    const char* member;  // empty when the results are taken
  } cases[] = {
      {results("1", good), ""},
      {results("250.5", R"("id":3,"bytes":9007199254740992,"retransmits":4294967296,)"
                        R"("start_time":0,"end_time":86400)"),
       ""},
      {results("1", R"("id":3,"bytes":0,"retransmits":0,"start_time":1,"end_time":1)"), ""},
      // iperf3 writes an unknown count (-1) as 2^64 - 1.
      {results("1", R"("id":3,"bytes":1,"retransmits":18446744073709551615,"start_time":0,)"
                    R"("end_time":2)"),
       ""},
      {results("1", R"("id":3,"bytes":1,"retransmits":18446744073709551614,"start_time":0,)"
                    R"("end_time":2)"),
       "streams[1].retransmits"},
      {results("1e999", good), "cpu_util_total"},
      {results("-1", good), "cpu_util_total"},
      {results("1", R"("id":3,"bytes":1e300,"retransmits":0,"start_time":0,"end_time":2)"),
       "streams[1].bytes"},
      {results("1", R"("id":3,"bytes":1e999,"retransmits":0,"start_time":0,"end_time":2)"),
       "streams[1].bytes"},
      {results("1", R"("id":3,"bytes":-1,"retransmits":0,"start_time":0,"end_time":2)"),
       "streams[1].bytes"},
      {results("1", R"("id":3,"bytes":18446744073709551615,"retransmits":0,"start_time":0,)"
                    R"("end_time":2)"),
       "streams[1].bytes"},
      {results("1", R"("id":1e300,"bytes":1,"retransmits":0,"start_time":0,"end_time":2)"),
       "streams[1].id"},
      {results("1", R"("id":2147483648,"bytes":1,"retransmits":0,"start_time":0,"end_time":2)"),
       "streams[1].id"},
      {results("1", R"("id":3,"bytes":1,"retransmits":-2,"start_time":0,"end_time":2)"),
       "streams[1].retransmits"},
      {results("1", R"("id":3,"bytes":1,"retransmits":1e19,"start_time":0,"end_time":2)"),
       "streams[1].retransmits"},
      {results("1", R"("id":3,"bytes":1,"retransmits":0,"start_time":-1e308,"end_time":1e308)"),
       "streams[1].start_time"},
      {results("1", R"("id":3,"bytes":1,"retransmits":0,"start_time":0,"end_time":1e308)"),
       "streams[1].end_time"},
      {results("1", R"("id":3,"bytes":1,"retransmits":0,"start_time":2,"end_time":1)"),
       "streams[1].end_time"},
      {results("1", R"("id":3,"bytes":1e15,"retransmits":0,"start_time":0,"end_time":1e-300)"),
       "streams[1].end_time"},
      {results("1", R"("id":3,"bytes":1,"retransmits":0,"start_time":0,"end_time":-1e999)"),
       "streams[1].end_time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<SideResults> read = ReadResults(c.text);
    // Taken results must hold both streams: an odd figure may not make a stream vanish quietly.
    if (*c.member == '\0') {
      ASSERT_FALSE(read.err) << read.err.message();
      ASSERT_EQ(read.value.streams.size(), 2u);
      continue;
    }
    EXPECT_EQ(read.err.message(),
              "the server's results: " + std::string(c.member) + " is out of range");
  }

  // What the fuzz target found: a flag of 128 digits, far beyond an int.
  const std::string flag = R"({"cpu_util_total":1,"cpu_util_user":1,"cpu_util_system":0,)"
                           R"("sender_has_retransmits":-)" +
                           std::string(128, '1') + R"(,"streams":[]})";
  EXPECT_EQ(ReadResults(flag).err.message(),
            "the server's results: sender_has_retransmits is out of range");

  // What iperf3 3.x itself sends as a receiving server: its unknowns as 2^64 - 1.
  Result<SideResults> receiver = ReadResults(
      R"({"cpu_util_total":43.223259389742942,"cpu_util_user":0.63912935246289238,)"
      R"("cpu_util_system":42.584030063972925,"sender_has_retransmits":18446744073709551615,)"
      R"("congestion_used":"bbr","streams":[{"id":1,"bytes":2857369600,)"
      R"("retransmits":18446744073709551615,"jitter":0,"errors":0,"packets":0,"start_time":0,)"
      R"("end_time":1.000245}]})");
  ASSERT_FALSE(receiver.err) << receiver.err.message();
  // The value 2^64 - 1 becomes -1 for the flag as it does for a stream's count.
  EXPECT_EQ(receiver.value.sender_has_retransmits, -1);
  ASSERT_EQ(receiver.value.streams.size(), 1u);
  EXPECT_EQ(receiver.value.streams[0].retransmits, -1);
  // This byte count is past the largest signed 32-bit integer, 2147483647, so it needs a wider
  // type.
  EXPECT_EQ(receiver.value.streams[0].bytes, 2857369600u);
}

TEST(Iperf3Protocol, ServerStatesComeInTheirOrderAndOnce) {
  // The full order of a test; the cases below leave out, repeat or swap parts of it.
  const std::vector<signed char> test = {kParamExchange, kCreateStreams,   kTestStart,
                                         kTestRunning,   kExchangeResults, kDisplayResults};
  const struct {
    std::vector<signed char> states;
    // State i is taken with the flag i >= test_end_after. In the full test EXCHANGE_RESULTS has
    // index 4, so 4 lets it through, while 6 makes it come before TEST_END was sent and it is
    // refused.
    std::size_t test_end_after;  // TEST_END is sent once this many states have been taken
    const char* error;           // for the last state; empty when every state is taken
  } cases[] = {
      {test, 4, ""},
      // IPERF_DONE is let pass anywhere, as iperf3's own client does; the ends end it anywhere.
      {{kParamExchange, kIperfDone, kCreateStreams, kIperfDone}, 4, ""},
      {{kAccessDenied}, 0, ""},
      {{kParamExchange, kCreateStreams, kServerTerminate}, 0, ""},
      {{kParamExchange, kServerError}, 0, ""},
      {{kParamExchange, kCreateStreams, kCreateStreams},
       4,
       "the server sent CREATE_STREAMS out of turn"},
      {{kParamExchange, kCreateStreams, kTestStart, kTestRunning, kCreateStreams},
       4,
       "the server sent CREATE_STREAMS out of turn"},
      {{kCreateStreams}, 4, "the server sent CREATE_STREAMS out of turn"},
      {{kParamExchange, kParamExchange}, 4, "the server sent PARAM_EXCHANGE out of turn"},
      {{kParamExchange, kCreateStreams, kTestRunning},
       4,
       "the server sent TEST_RUNNING out of turn"},
      {{kParamExchange, kCreateStreams, kTestStart, kTestRunning, kExchangeResults},
       6,
       "the server sent EXCHANGE_RESULTS out of turn"},
      {{kParamExchange, kCreateStreams, kTestStart, kTestRunning, kDisplayResults},
       4,
       "the server sent DISPLAY_RESULTS out of turn"},
      {{kParamExchange, kTestEnd}, 4, "the server sent TEST_END out of turn"},
      {{kParamExchange, kClientTerminate}, 4, "the server sent CLIENT_TERMINATE out of turn"},
      {{kParamExchange, kIperfStart}, 4, "the server sent IPERF_START out of turn"},
      {{kParamExchange, 3}, 4, "the server sent an unknown state 3"},
      {{-7}, 4, "the server sent an unknown state -7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The object remembers how far the test has come, so each case starts with a new one.
    ServerStates states;
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      SCOPED_TRACE(i);
      Error err = states.Take(c.states[i], i >= c.test_end_after);
      // Only the last state of a row may fail; an error at an earlier one means the row was
      // stopped too soon.
      if (i + 1 < c.states.size() || *c.error == '\0') {
        EXPECT_FALSE(err) << err.message();
      } else {
        EXPECT_EQ(err.message(), c.error);
      }
    }
  }
}

TEST(JsonReader, ReadsWhatTheEncoderWritesAndRefusesTheRest) {
  // 18446744073709551615 comes back digit for digit, which a double could not do. A surrogate pair
  // becomes one character of four UTF-8 bytes, while half a pair is an error. So are a trailing
  // comma, a leading zero, text after the value and a raw control character in a string.
  const struct {
    const char* text;
    const char* encoded;  // empty for an error
  } cases[] = {
      {R"( {"b":[1,-2,3.5,1e3,true,false,null],"a":"x\u00e9\n\"","c":{}} )",
       "{\"a\":\"x\xC3\xA9\\n\\\"\",\"b\":[1,-2,3.5,1000,true,false,null],\"c\":{}}"},
      {"18446744073709551615", "18446744073709551615"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {"[]", "[]"},
      {"", ""},
      {"[1,]", ""},
      {"01", ""},
      {R"({"a" 1})", ""},
      {"tru", ""},
      {R"("\ud83d")", ""},
      {"1 2", ""},
      {"\"a\x01\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<http::json::Value> read = http::json::Parse(c.text);
    if (*c.encoded == '\0') {
      EXPECT_TRUE(read.err);
      continue;
    }
    ASSERT_FALSE(read.err) << read.err.message();
    // The text need not come back as it went in: members are written sorted by name, with a before
    // b, spaces are dropped and 1e3 becomes 1000.
    EXPECT_EQ(Encoded(read.value), c.encoded);
  }
  // The brackets are never closed either, but the depth limit is met first, so a long run of them
  // is given up at byte 65 and not followed to the end.
  std::string deep(100, '[');
  EXPECT_EQ(http::json::Parse(deep).err.message(), "json: nesting too deep at byte 65");

  // Past a double's range a number reads as an infinity, which a reader can refuse (and the
  // encoder would), never as zero; below it, as zero.
  Result<http::json::Value> far =
      http::json::Parse("[1e999,-1e999,123.4e307,0.00012e-400,-1e-999,1e-310]");
  ASSERT_FALSE(far.err) << far.err.message();
  const auto& numbers = std::get<http::json::Array>(far.value.variant());
  // 123.4e307 is 1.234e309, past the largest double of about 1.8e308, though its exponent alone
  // would fit. 0.00012e-400 is far below the smallest double and gives zero. 1e-310 is subnormal
  // but can still be held, so it must not be flushed to zero.
  const double expected[] = {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity(),
                             0.0,
                             -0.0,
                             1e-310};
  ASSERT_EQ(numbers.size(), std::size(expected));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE(i);
    // std::get throws unless the value is held as a double, so the zeros may not turn into
    // integers, which would lose the sign of -0.0.
    const double d = std::get<double>(numbers[i].variant());
    EXPECT_EQ(d, expected[i]);
    // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(d), std::signbit(expected[i]));
  }
}

// The report of a two-second test with two streams, in either direction.
TEST(Iperf3Report, SumsIntervalsAndTakesTheOtherSideFromTheServer) {
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    RunSetup setup;
    setup.request.host = "server.test";
    setup.request.seconds = 2;
    setup.request.streams = 2;
    setup.request.reverse = reverse;
    // Each stream is given as socket, local address and port, then remote address and port. The
    // sockets 7 and 8 are local numbers, unrelated to the ids 1 and 3 by which the server knows
    // the same streams.
    setup.streams = {{7, "127.0.0.1", 40000, "127.0.0.1", 5201},
                     {8, "127.0.0.1", 40001, "127.0.0.1", 5201}};
    JsonReport report(setup);
    // The counts are running totals since the start of the test, not figures for one interval. The
    // TCP figures are filled in only when this side sends; in reverse they stay at their defaults
    // and the report leaves them out.
    auto sample = [reverse](std::uint64_t bytes, std::uint32_t retransmits, std::uint32_t rtt) {
      StreamSample s;
      s.bytes = bytes;
      if (!reverse) s.tcp = {true, retransmits, 1000, 2000, rtt, 1, 1500};
      return s;
    };
    // In one second 100 and 300 bytes give 800 and 2400 bits per second, and 3200 for the sum.
    const std::string first =
        Encoded(report.AddInterval(0, 1, {sample(100, 1, 10), sample(300, 0, 30)}));
    // The report subtracts the totals of the interval before, so intervals must be added in order.
    // Stream 7 moved 250 - 100 = 150 bytes with 3 - 1 = 2 retransmits and stream 8 nothing, which
    // gives a sum of 150 bytes and 1200 bits per second.
    const std::string second =
        Encoded(report.AddInterval(1, 2, {sample(250, 3, 20), sample(300, 0, 40)}));
    if (reverse) {
      EXPECT_EQ(first,
                R"({"streams":[{"socket":7,"start":0,"end":1,"seconds":1,"bytes":100,)"
                R"("bits_per_second":800,"omitted":false,"sender":false},{"socket":8,"start":0,)"
                R"("end":1,"seconds":1,"bytes":300,"bits_per_second":2400,"omitted":false,)"
                R"("sender":false}],"sum":{"start":0,"end":1,"seconds":1,"bytes":400,)"
                R"("bits_per_second":3200,"omitted":false,"sender":false}})");
    } else {
      EXPECT_NE(first.find(R"("bytes":100,"bits_per_second":800,"retransmits":1,"snd_cwnd":1000,)"
                           R"("snd_wnd":2000,"rtt":10,"rttvar":1,"pmtu":1500,"omitted":false,)"
                           R"("sender":true})"),
                std::string::npos)
          << first;
      EXPECT_NE(second.find(R"("sum":{"start":1,"end":2,"seconds":1,"bytes":150,)"
                            R"("bits_per_second":1200,"retransmits":2,"omitted":false,)"
                            R"("sender":true})"),
                std::string::npos)
          << second;
    }

    SideResults server;
    server.cpu_total = 5;
    // Only the sending side can count retransmits, so the server has them in reverse and reports
    // -1 in the forward direction, as do its streams below.
    server.sender_has_retransmits = reverse ? 1 : -1;
    server.congestion = "reno";
    // The server names its streams 1 and 3; it counted a little differently from us.
    server.streams = {{3, 290, reverse ? 4 : -1, 0, 2.5}, {1, 240, reverse ? 2 : -1, 0, 2.5}};
    // End takes the totals of the whole test, here the same as the last sample, along with this
    // side's CPU figures and congestion control and the server's results.
    const std::string end = Encoded(
        report.End(2, {sample(250, 3, 20), sample(300, 0, 40)}, {10, 1, 9}, "cubic", server));
    // Sent figures come from whichever side sent. In reverse that is the server: 290 + 240 = 530
    // bytes in its own 2.5 seconds, 530 * 8 / 2.5 = 1696 bits per second, and 4 + 2 = 6
    // retransmits. Forward it is this side: 250 + 300 = 550 bytes in 2 seconds, 2200 bits per
    // second, and 3 retransmits.
    const std::string sum_sent =
        reverse ? R"("sum_sent":{"start":0,"end":2.5,"seconds":2.5,"bytes":530,)"
                  R"("bits_per_second":1696,"retransmits":6,"sender":false})"
                : R"("sum_sent":{"start":0,"end":2,"seconds":2,"bytes":550,)"
                  R"("bits_per_second":2200,"retransmits":3,"sender":true})";
    // The same two sets of figures with their places exchanged. The sender member tells whether
    // this side sent, so it is the same in both sums, and the received sum has no retransmits.
    const std::string sum_received =
        reverse ? R"("sum_received":{"start":0,"end":2,"seconds":2,"bytes":550,)"
                  R"("bits_per_second":2200,"sender":false})"
                : R"("sum_received":{"start":0,"end":2.5,"seconds":2.5,"bytes":530,)"
                  R"("bits_per_second":1696,"sender":true})";
    EXPECT_NE(end.find(sum_sent + "," + sum_received), std::string::npos) << end;
    // The server's user and system figures were not set above, so they show as 0 beside its total
    // of 5.
    EXPECT_NE(end.find(R"("cpu_utilization_percent":{"host_total":10,"host_user":1,)"
                       R"("host_system":9,"remote_total":5,"remote_user":0,"remote_system":0})"),
              std::string::npos)
        << end;
    // The congestion names follow the direction too: cubic is this side's and reno the server's.
    EXPECT_NE(
        end.find(reverse ? R"("sender_tcp_congestion":"reno","receiver_tcp_congestion":"cubic")"
                         : R"("sender_tcp_congestion":"cubic","receiver_tcp_congestion":"reno")"),
        std::string::npos);
    if (!reverse) {
      // Stream 7 had round trips of 10 and 20, hence a mean of 15. The sample handed to End must
      // not count again, or the mean would be 50 / 3.
      EXPECT_NE(end.find(R"("max_snd_cwnd":1000,"max_snd_wnd":2000,"max_rtt":20,"min_rtt":10,)"
                         R"("mean_rtt":15,"sender":true})"),
                std::string::npos)
          << end;
    }

    // Taken last, because the document holds the intervals and the end that the calls above
    // produced.
    const std::string document = Encoded(report.Document());
    EXPECT_EQ(document.rfind(R"({"start":{"connected":[{"socket":7,"local_host":"127.0.0.1",)"
                             R"("local_port":40000,"remote_host":"127.0.0.1","remote_port":5201},)",
                             0),
              0u);
    EXPECT_NE(document.find(R"("connecting_to":{"host":"server.test","port":5201})"),
              std::string::npos);
    // The pieces must stand in the document exactly as they were returned one by one, so a reader
    // of the stream and a reader of the document see the same figures.
    EXPECT_NE(document.find(R"("intervals":[)" + first + "," + second + R"(],"end":)" + end),
              std::string::npos);
  }
}

}  // namespace
}  // namespace orbisk::nettest::iperf
