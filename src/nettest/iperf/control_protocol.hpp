#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "nettest/iperf/iperf_request.hpp"

// The iperf3 control protocol (version 3.x), as a client speaks it: every state is one signed
// byte on the control connection, every JSON message a 32-bit big-endian length and the text.

namespace orbisk::nettest::iperf {

enum State : signed char {
  kTestStart = 1,
  kTestRunning = 2,
  kTestEnd = 4,
  kParamExchange = 9,
  kCreateStreams = 10,
  kServerTerminate = 11,
  kClientTerminate = 12,
  kExchangeResults = 13,
  kDisplayResults = 14,
  kIperfStart = 15,
  kIperfDone = 16,
  kAccessDenied = -1,  // the server runs another test
  kServerError = -2,   // followed by the server's error number and errno, 32 bits each
};

/// Each connection, control and streams, starts with the test's cookie: 36 characters and NUL.
inline constexpr std::size_t kCookieSize = 37;
/// Bytes per write of a sending stream, as iperf3's default for TCP.
inline constexpr std::size_t kBlockSize = 128 * 1024;
/// A JSON message longer than this is taken for a broken peer.
inline constexpr std::uint32_t kMaxMessageBytes = 1 << 20;

/// A fresh random cookie, NUL included.
std::string MakeCookie();

/// The parameters a client sends in PARAM_EXCHANGE for a TCP test, as JSON text.
std::string ParametersMessage(const Iperf3Request& request, std::string_view client_version);

/// A JSON text framed for the control connection: its length in four bytes, then the text.
std::string Framed(std::string_view json);

/// Reads a frame's length from its four bytes; an error past kMaxMessageBytes.
Result<std::uint32_t> FrameLength(const unsigned char (&bytes)[4]);

/// The numbers iperf3 gives streams, in the order they connect: 1, 3, 4, 5, ... (the server
/// counts them so; the client must use the same numbers in its results).
int StreamId(std::size_t index);

/// One side's view of one stream at the end.
struct StreamResult {
  int id = 0;
  std::uint64_t bytes = 0;
  std::int64_t retransmits = -1;  // -1 when that side did not send or cannot tell
  double start_time = 0;          // seconds since that side's stream started
  double end_time = 0;
};

/// The results each side sends the other in EXCHANGE_RESULTS.
struct SideResults {
  double cpu_total = 0;  // percent of one CPU over the test, user and system
  double cpu_user = 0;
  double cpu_system = 0;
  int sender_has_retransmits = -1;  // 1 when that side sent and counted retransmissions
  std::string congestion;           // that side's congestion control, when it says
  std::vector<StreamResult> streams;
};

/// Our results as JSON text.
std::string ResultsMessage(const SideResults& ours);

/// The server's results from their JSON text; an error when members the protocol requires are
/// missing or of the wrong type, or when a figure is out of range, naming it ("the server's
/// results: streams[0].bytes is out of range"): infinities (1e999), negative counts, times and
/// CPU shares, integers beyond their type, counts past 2^53, times past a day, a stream that ends
/// before it starts or lasts less than a microsecond. 2^64 - 1 in `sender_has_retransmits` or a
/// stream's `retransmits` is iperf3's way of writing -1 (not known), and read as -1.
Result<SideResults> ReadResults(std::string_view json);

/// What a client says when the server sends SERVER_ERROR with these two numbers.
std::string ServerErrorText(std::int32_t iperf_error, std::int32_t system_error);

}  // namespace orbisk::nettest::iperf
