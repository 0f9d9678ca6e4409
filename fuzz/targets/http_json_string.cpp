// Arbitrary bytes as a JSON string and as member names: the encoding must be valid UTF-8 and
// strict JSON, and must decode to the input with each byte that is not valid UTF-8 replaced by
// U+FFFD. The characters that the encoder always escapes must not appear raw.
// fuzz-seeds: etc/os-release proc/1/mountinfo
// fuzz-max-len: 1024

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/json.hpp"
#include "oracle/json.hpp"
#include "oracle/utf8.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace json = orbisk::http::json;
using orbisk::oracle::JsonNode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  const std::string expected = orbisk::oracle::ReplaceInvalidUtf8(text);

  std::string out = "prefix";
  json::AppendString(out, text);
  FUZZ_CHECK(out.starts_with("prefix\""));
  const std::string_view encoded = std::string_view(out).substr(6);
  FUZZ_CHECK(orbisk::oracle::IsValidUtf8(encoded));
  FUZZ_CHECK(encoded.find_first_of("<>&") == std::string_view::npos);
  FUZZ_CHECK(encoded.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(encoded.find("\xE2\x80\xA9") == std::string_view::npos);
  auto node = orbisk::oracle::ParseJson(encoded);
  FUZZ_CHECK(node && node->kind == JsonNode::Kind::kString);
  FUZZ_CHECK(node->text == expected);

  // The same bytes as the name and value of a map member and a record member.
  std::string whole;
  json::EncodeTo(
      whole, json::Array{
                 json::Object{{std::string(text), json::Value(text)}},
                 json::Record{{std::string(text), json::Value(nullptr)}, {"", json::Value(text)}},
             });
  auto doc = orbisk::oracle::ParseJson(whole);
  FUZZ_CHECK(doc && doc->kind == JsonNode::Kind::kArray && doc->items.size() == 2);
  const JsonNode& map = doc->items[0];
  FUZZ_CHECK(map.kind == JsonNode::Kind::kObject && map.names.size() == 1);
  FUZZ_CHECK(map.names[0] == expected && map.items[0].text == expected);
  const JsonNode& record = doc->items[1];
  FUZZ_CHECK(record.kind == JsonNode::Kind::kObject && record.names.size() == 2);
  FUZZ_CHECK(record.names[0] == expected && record.items[0].kind == JsonNode::Kind::kNull);
  FUZZ_CHECK(record.names[1].empty() && record.items[1].text == expected);
  return 0;
}
