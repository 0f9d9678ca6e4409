/*
 * Builds and reads the messages exchanged with an iperf3 server over its control connection,
 * without doing any I/O itself. Outgoing parameters and results are encoded as JSON, and Framed
 * puts a four-byte length before such a text; FrameLength decodes and bounds a length that
 * arrives. ReadResults takes the server's JSON through doubles: each number is read, checked
 * against a range and only then converted to its integer field, because converting a double that
 * does not fit is undefined.
 */
#include "nettest/iperf/control_protocol.hpp"

#include <cstdint>
#include <limits>
#include <random>
#include <utility>

#include "http/json.hpp"
#include "http/json_reader.hpp"

namespace orbisk::nettest::iperf {
namespace {

// False when the member is missing or is not usable as a number. A missing member leaves `out`
// untouched, which ReadResults relies on for the optional stream times.
bool ReadNumber(const http::json::Value& object, std::string_view name, double& out) {
  const http::json::Value* member = http::json::Member(object, name);
  return member != nullptr && http::json::AsDouble(*member, out);
}

// The largest count (bytes, retransmissions) taken from a server: what a double holds exactly,
// as iperf3's own JSON numbers are; eight streams' worth still adds up within 64 bits.
constexpr double kMaxCount = 9007199254740992.0;  // 2^53
// iperf3 runs a test for a day at most; its times are seconds since the stream started.
constexpr double kMaxServerSeconds = 86400;
// Bounds positive durations only; a stream of exactly zero seconds is still accepted.
constexpr double kShortestSeconds = 1e-6;
// A share of CPU in percent of one CPU: a server with many threads may pass 100.
constexpr double kMaxCpuPercent = std::numeric_limits<double>::max();

// iperf3 writes -1 ("not known") of a 64-bit counter as the unsigned number 2^64 - 1.
bool IsUnsignedMinusOne(const http::json::Value& object, std::string_view name) {
  const http::json::Value* member = http::json::Member(object, name);
  // Looks at the stored integer rather than a double: 2^64 - 1 rounds to 2^64 as a double, and so
  // do its close neighbours, so the exact value could not be recognised there.
  const auto* u = member != nullptr ? std::get_if<std::uint64_t>(&member->variant()) : nullptr;
  return u != nullptr && *u == UINT64_MAX;
}

// Finite and within [low, high]; NaN fails every comparison and so fails here.
bool Within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

std::string MakeCookie() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::random_device device;
  // Both bounds are inclusive, hence the minus one. The alphabet has 32 characters, so each one
  // picked carries five random bits.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string cookie;
  for (std::size_t i = 0; i + 1 < kCookieSize; ++i) cookie += kAlphabet[pick(device)];
  // The closing NUL is part of the cookie and brings size() to exactly kCookieSize, so the cookie
  // has to be sent by its size and not as a C string.
  cookie += '\0';
  return cookie;
}

std::string ParametersMessage(const Iperf3Request& request, std::string_view client_version) {
  // With "num" and "blockcount" at 0 there is no limit by bytes or blocks, so "time" alone ends
  // the test.
  http::json::Record params{{"tcp", true}, {"omit", 0},       {"time", request.seconds},
                            {"num", 0},    {"blockcount", 0}, {"parallel", request.streams}};
  // Present only when set; it makes the server the sending side.
  if (request.reverse) params.emplace_back("reverse", true);
  params.emplace_back("len", static_cast<std::int64_t>(kBlockSize));
  params.emplace_back("pacing_timer", 1000);
  params.emplace_back("client_version", std::string(client_version));
  std::string text;
  http::json::EncodeTo(text, http::json::Value(std::move(params)));
  return text;
}

std::string Framed(std::string_view json) {
  // The length goes out most significant byte first, whatever this machine's byte order: 300 bytes
  // (0x12C) become 00 00 01 2C. The text must be shorter than 4 GiB for its size to fit.
  const auto n = static_cast<std::uint32_t>(json.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
  frame += json;
  return frame;
}

Result<std::uint32_t> FrameLength(const unsigned char (&bytes)[4]) {
  // Each byte is widened to 32 unsigned bits before its shift; otherwise it would be promoted to
  // int, and a first byte of 0x80 or more would be shifted into the sign bit.
  const std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                          (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  // The length is the peer's word, so it is bounded before a caller can size a buffer by it.
  // Exactly kMaxMessageBytes still passes, and so does 0.
  if (n > kMaxMessageBytes) {
    return {0, Error::New("the server sent a message of " + std::to_string(n) + " bytes")};
  }
  return {n, {}};
}

// iperf3's numbering skips 2: indexes 0, 1, 2 and 3 give the ids 1, 3, 4 and 5.
int StreamId(std::size_t index) { return index == 0 ? 1 : static_cast<int>(index) + 2; }

std::string ResultsMessage(const SideResults& ours) {
  http::json::Array streams;
  for (const StreamResult& s : ours.streams) {
    // Jitter, errors and packets are figures of UDP tests; they are sent as zeros because the
    // parameters ask for TCP.
    streams.push_back(http::json::Record{{"id", s.id},
                                         {"bytes", s.bytes},
                                         {"retransmits", s.retransmits},
                                         {"jitter", 0},
                                         {"errors", 0},
                                         {"omitted_errors", 0},
                                         {"packets", 0},
                                         {"omitted_packets", 0},
                                         {"start_time", s.start_time},
                                         {"end_time", s.end_time}});
  }
  http::json::Record results{{"cpu_util_total", ours.cpu_total},
                             {"cpu_util_user", ours.cpu_user},
                             {"cpu_util_system", ours.cpu_system},
                             {"sender_has_retransmits", ours.sender_has_retransmits}};
  // Left out when unknown; ReadResults treats the member as optional in the same way.
  if (!ours.congestion.empty()) results.emplace_back("congestion_used", ours.congestion);
  results.emplace_back("streams", std::move(streams));
  std::string text;
  http::json::EncodeTo(text, http::json::Value(std::move(results)));
  return text;
}

Result<SideResults> ReadResults(std::string_view text) {
  Result<http::json::Value> parsed = http::json::Parse(text);
  if (parsed.err) return {{}, Error::New("the server's results: " + parsed.err.message())};
  const http::json::Value& root = parsed.value;
  SideResults results;
  double has_retransmits = 0;
  if (!ReadNumber(root, "cpu_util_total", results.cpu_total) ||
      !ReadNumber(root, "cpu_util_user", results.cpu_user) ||
      !ReadNumber(root, "cpu_util_system", results.cpu_system) ||
      !ReadNumber(root, "sender_has_retransmits", has_retransmits)) {
    return {{}, Error::New("the server's results lack the CPU figures")};
  }
  // Every figure lies within what this side can hold and compute with, before it is converted.
  auto out_of_range = [](const std::string& member) {
    return Result<SideResults>{{},
                               Error::New("the server's results: " + member + " is out of range")};
  };
  const std::pair<const char*, double> cpu[] = {{"cpu_util_total", results.cpu_total},
                                                {"cpu_util_user", results.cpu_user},
                                                {"cpu_util_system", results.cpu_system}};
  for (const auto& [name, value] : cpu) {
    // With the largest finite double as upper bound, this refuses just negative numbers, infinity
    // and NaN.
    if (!Within(value, 0, kMaxCpuPercent)) return out_of_range(name);
  }
  // Has to come before the range check, which would refuse 2^64 - 1 as far above INT32_MAX.
  if (IsUnsignedMinusOne(root, "sender_has_retransmits")) has_retransmits = -1;
  if (!Within(has_retransmits, INT32_MIN, INT32_MAX)) return out_of_range("sender_has_retransmits");
  results.sender_has_retransmits = static_cast<int>(has_retransmits);
  if (const http::json::Value* cc = http::json::Member(root, "congestion_used")) {
    // A name of another JSON type is passed over like a missing one, and the congestion field
    // keeps its initial value.
    if (const auto* name = std::get_if<std::string>(&cc->variant())) results.congestion = *name;
  }
  const http::json::Value* streams = http::json::Member(root, "streams");
  const auto* list = streams ? std::get_if<http::json::Array>(&streams->variant()) : nullptr;
  if (list == nullptr) return {{}, Error::New("the server's results lack the streams")};
  // One bad stream fails the whole result, so a caller never gets a partial list. An empty array
  // is accepted and gives no streams.
  for (std::size_t i = 0; i < list->size(); ++i) {
    const http::json::Value& s = (*list)[i];
    double id = 0, bytes = 0, retransmits = 0;
    if (!ReadNumber(s, "id", id) || !ReadNumber(s, "bytes", bytes) ||
        !ReadNumber(s, "retransmits", retransmits)) {
      return {{}, Error::New("the server's results hold a stream without its figures")};
    }
    // Here too the unsigned form is mapped first; -1 then passes the check below and is stored as
    // "not known".
    if (IsUnsignedMinusOne(s, "retransmits")) retransmits = -1;
    StreamResult stream;
    // The return values are ignored on purpose: a stream without times is not an error and keeps
    // the initial values of StreamResult, which still go through the checks below.
    ReadNumber(s, "start_time", stream.start_time);
    ReadNumber(s, "end_time", stream.end_time);
    const std::string at = "streams[" + std::to_string(i) + "].";
    if (!Within(id, INT32_MIN, INT32_MAX)) return out_of_range(at + "id");
    if (!Within(bytes, 0, kMaxCount)) return out_of_range(at + "bytes");
    if (!Within(retransmits, -1, kMaxCount)) return out_of_range(at + "retransmits");
    if (!Within(stream.start_time, 0, kMaxServerSeconds)) return out_of_range(at + "start_time");
    // A stream ends after it starts; a time shorter than iperf3's clock can tell (a microsecond)
    // would make a rate beyond any number.
    const double seconds = stream.end_time - stream.start_time;
    // A start of 0 with an end of 10 passes, an end before the start fails, and so does a span of
    // 0.0000005 s. Equal times pass, so whoever divides by the duration must handle zero.
    if (!Within(stream.end_time, 0, kMaxServerSeconds) || seconds < 0 ||
        (seconds > 0 && seconds < kShortestSeconds)) {
      return out_of_range(at + "end_time");
    }
    // The checks above make these conversions well defined; a fraction is cut off, so 3.7 bytes
    // become 3.
    stream.id = static_cast<int>(id);
    stream.bytes = static_cast<std::uint64_t>(bytes);
    stream.retransmits = static_cast<std::int64_t>(retransmits);
    results.streams.push_back(stream);
  }
  return {std::move(results), {}};
}

std::string ServerErrorText(std::int32_t iperf_error, std::int32_t system_error) {
  std::string text = "the server failed (iperf3 error " + std::to_string(iperf_error);
  // A system error of 0 means there is none to report, and only the iperf3 number is shown.
  // Otherwise the server's errno is worded with this system's texts, which fit as far as both
  // number their errors alike.
  if (system_error != 0) text += ": " + ErrnoText(system_error);
  return text + ")";
}

}  // namespace orbisk::nettest::iperf
