// What an iperf3 server sends back as its results, as arbitrary bytes: the JSON reader and the
// results reader must never fail other than with an error value. Whatever the reader accepts,
// the encoder writes, and reading and writing that again settles on one encoding.
// fuzz-max-len: 4096

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "front/iperf/control_protocol.hpp"
#include "front/json.hpp"
#include "front/json_reader.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace json = orbisk::front::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  orbisk::Result<json::Value> read = json::Parse(text);
  if (!read.err) {
    std::string once;
    json::EncodeTo(once, read.value);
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
  orbisk::Result<orbisk::front::iperf::SideResults> results =
      orbisk::front::iperf::ReadResults(text);
  if (read.err) FUZZ_CHECK(results.err);
  return 0;
}
