// What an iperf3 server sends back as its results, as arbitrary bytes: the JSON reader and the
// results reader must never fail other than with an error value. Whatever the reader accepts,
// the encoder writes (but for numbers past a double's range, which read as infinities that it
// refuses), and reading and writing that again settles on one encoding. Results that are taken
// hold only figures within their ranges.
// fuzz-max-len: 4096

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/json.hpp"
#include "http/json_reader.hpp"
#include "nettest/iperf/control_protocol.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace json = orbisk::http::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  orbisk::Result<json::Value> read = json::Parse(text);
  std::string once;
  bool encodable = !read.err;
  if (encodable) {
    try {
      json::EncodeTo(once, read.value);
    } catch (const json::UnsupportedValueError&) {
      encodable = false;
    }
  }
  if (encodable) {
    orbisk::Result<json::Value> again = json::Parse(once);
    FUZZ_CHECK(!again.err);
    std::string twice;
    json::EncodeTo(twice, again.value);
    // The first encoding may still change once: bytes that are not UTF-8 are written as the
    // escape \ufffd, which reads back as the replacement character itself. From then on it is
    // stable.
    orbisk::Result<json::Value> third = json::Parse(twice);
    FUZZ_CHECK(!third.err);
    std::string thrice;
    json::EncodeTo(thrice, third.value);
    FUZZ_CHECK(twice == thrice);
  }
  orbisk::Result<orbisk::nettest::iperf::SideResults> results =
      orbisk::nettest::iperf::ReadResults(text);
  if (read.err) FUZZ_CHECK(results.err);
  if (!results.err) {
    const orbisk::nettest::iperf::SideResults& r = results.value;
    FUZZ_CHECK(std::isfinite(r.cpu_total) && std::isfinite(r.cpu_user) &&
               std::isfinite(r.cpu_system));
    for (const orbisk::nettest::iperf::StreamResult& s : r.streams) {
      FUZZ_CHECK(s.bytes <= (std::uint64_t{1} << 53) && s.retransmits >= -1);
      FUZZ_CHECK(s.start_time >= 0 && s.end_time >= s.start_time && s.end_time <= 86400);
    }
  }
  return 0;
}
