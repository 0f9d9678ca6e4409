/*
 * Builds and reads the messages that an iperf3 client exchanges with its server over the control
 * connection, without doing any I/O itself. Outgoing JSON comes from ParametersMessage and
 * ResultsMessage as bare text, and Framed puts the length prefix in front. Incoming data takes the
 * reverse path: FrameLength decodes and limits the prefix, then ReadResults turns the JSON body
 * into a SideResults. The functions share no mutable state, so the order of the exchange is up to
 * the caller.
 */
#include "front/iperf/control_protocol.hpp"

#include <random>

#include "front/json.hpp"
#include "front/json_reader.hpp"

namespace orbisk::front::iperf {
namespace {

// False both for a missing member and for one that AsDouble rejects, so callers can't tell the two
// apart.
bool ReadNumber(const json::Value& object, std::string_view name, double& out) {
  const json::Value* member = json::Member(object, name);
  return member != nullptr && json::AsDouble(*member, out);
}

}  // namespace

// The result is kCookieSize bytes long including its final NUL, which counts in size(). Send it by
// size(), since treating it as a C string would drop the last byte.
std::string MakeCookie() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::random_device device;
  // Both bounds are inclusive, hence the - 1: the 32 characters have indices 0 to 31.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string cookie;
  for (std::size_t i = 0; i + 1 < kCookieSize; ++i) cookie += kAlphabet[pick(device)];
  cookie += '\0';
  return cookie;
}

std::string ParametersMessage(const Iperf3Request& request, std::string_view client_version) {
  json::Record params{{"tcp", true}, {"omit", 0},       {"time", request.seconds},
                      {"num", 0},    {"blockcount", 0}, {"parallel", request.streams}};
  // Left out for a normal test rather than sent as false.
  if (request.reverse) params.emplace_back("reverse", true);
  params.emplace_back("len", static_cast<std::int64_t>(kBlockSize));
  params.emplace_back("pacing_timer", 1000);
  params.emplace_back("client_version", std::string(client_version));
  std::string text;
  json::EncodeTo(text, json::Value(std::move(params)));
  return text;
}

// The prefix is the length in big-endian order, excluding the prefix itself: 300 bytes of JSON
// start with 00 00 01 2C.
std::string Framed(std::string_view json) {
  const auto n = static_cast<std::uint32_t>(json.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
  frame += json;
  return frame;
}

// Inverse of the prefix in Framed: 00 00 01 2C gives 300. A length of exactly kMaxMessageBytes
// still passes.
Result<std::uint32_t> FrameLength(const unsigned char (&bytes)[4]) {
  // Each byte is widened before the shift; a plain unsigned char would promote to signed int, and
  // 0x80 or more shifted by 24 would reach the sign bit.
  const std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                          (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  if (n > kMaxMessageBytes) {
    return {0, Error::New("the server sent a message of " + std::to_string(n) + " bytes")};
  }
  return {n, {}};
}

// The numbering skips 2: indices 0, 1, 2 give 1, 3, 4.
int StreamId(std::size_t index) { return index == 0 ? 1 : static_cast<int>(index) + 2; }

std::string ResultsMessage(const SideResults& ours) {
  json::Array streams;
  for (const StreamResult& s : ours.streams) {
    streams.push_back(json::Record{{"id", s.id},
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
  json::Record results{{"cpu_util_total", ours.cpu_total},
                       {"cpu_util_user", ours.cpu_user},
                       {"cpu_util_system", ours.cpu_system},
                       {"sender_has_retransmits", ours.sender_has_retransmits}};
  // Optional on both sides: ReadResults also accepts results without it and leaves the name empty.
  if (!ours.congestion.empty()) results.emplace_back("congestion_used", ours.congestion);
  results.emplace_back("streams", std::move(streams));
  std::string text;
  json::EncodeTo(text, json::Value(std::move(results)));
  return text;
}

// Unknown members are ignored. Every failure returns an empty SideResults with the error, never
// the streams read so far.
Result<SideResults> ReadResults(std::string_view text) {
  Result<json::Value> parsed = json::Parse(text);
  if (parsed.err) return {{}, Error::New("the server's results: " + parsed.err.message())};
  const json::Value& root = parsed.value;
  SideResults results;
  double has_retransmits = 0;
  if (!ReadNumber(root, "cpu_util_total", results.cpu_total) ||
      !ReadNumber(root, "cpu_util_user", results.cpu_user) ||
      !ReadNumber(root, "cpu_util_system", results.cpu_system) ||
      !ReadNumber(root, "sender_has_retransmits", has_retransmits)) {
    return {{}, Error::New("the server's results lack the CPU figures")};
  }
  results.sender_has_retransmits = static_cast<int>(has_retransmits);
  if (const json::Value* cc = json::Member(root, "congestion_used")) {
    if (const auto* name = std::get_if<std::string>(&cc->variant())) results.congestion = *name;
  }
  const json::Value* streams = json::Member(root, "streams");
  // Null for a missing member as well as for one that isn't an array; an empty array is accepted
  // and yields no streams.
  const auto* list = streams ? std::get_if<json::Array>(&streams->variant()) : nullptr;
  if (list == nullptr) return {{}, Error::New("the server's results lack the streams")};
  for (const json::Value& s : *list) {
    double id = 0, bytes = 0, retransmits = 0;
    StreamResult stream;
    // A negative byte count must be refused here because converting it to unsigned below would be
    // undefined. Retransmits are signed and may be negative.
    if (!ReadNumber(s, "id", id) || !ReadNumber(s, "bytes", bytes) ||
        !ReadNumber(s, "retransmits", retransmits) || bytes < 0) {
      return {{}, Error::New("the server's results hold a stream without its figures")};
    }
    stream.id = static_cast<int>(id);
    stream.bytes = static_cast<std::uint64_t>(bytes);
    stream.retransmits = static_cast<std::int64_t>(retransmits);
    // The results are ignored on purpose: a stream without times is still valid.
    ReadNumber(s, "start_time", stream.start_time);
    ReadNumber(s, "end_time", stream.end_time);
    results.streams.push_back(stream);
  }
  return {std::move(results), {}};
}

// A zero system_error means no system cause, so code 5 alone gives "the server failed (iperf3
// error 5)".
std::string ServerErrorText(std::int32_t iperf_error, std::int32_t system_error) {
  std::string text = "the server failed (iperf3 error " + std::to_string(iperf_error);
  if (system_error != 0) text += ": " + ErrnoText(system_error);
  return text + ")";
}

}  // namespace orbisk::front::iperf
