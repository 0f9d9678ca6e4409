// The request dump of a broken-connection record must not depend on the access key sent: requests
// that differ only in the values of key query parameters (any spelling of the name that decodes to
// "key"), Key headers (any letter case) and Authorization headers must dump the same text.
// fuzz-max-len: 2048

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/recovery.hpp"
#include "http/router.hpp"
#include "support/check.hpp"

namespace http = orbisk::http;

namespace {

// A request with holes where the secret goes.
struct Template {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  static constexpr char kHole = '\x01';
};

// Text from the input, without holes of its own.
std::string Random(FuzzedDataProvider& in, std::size_t max_length) {
  std::string text = in.ConsumeRandomLengthString(max_length);
  std::erase(text, Template::kHole);
  return text;
}

Template Build(FuzzedDataProvider& in) {
  static constexpr std::array<const char*, 4> kKeyNames = {"key", "k%65y", "%6B%65%79", "ke%79"};
  static constexpr std::array<const char*, 4> kSecretHeaders = {"Key", "kEY", "KEY",
                                                                "Authorization"};
  Template t;
  // A path without '?', so the query starts where the template says.
  std::string path = Random(in, 16);
  std::erase(path, '?');
  t.target = "/" + path + "?";
  const int pairs = in.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < pairs; ++i) {
    if (i > 0) t.target += '&';
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        t.target += kKeyNames[in.ConsumeIntegralInRange<std::size_t>(0, kKeyNames.size() - 1)];
        t.target += '=';
        t.target += Template::kHole;
        break;
      case 1:
        t.target += "key=" + Random(in, 16);
        break;
      default:
        t.target += Random(in, 16);
    }
  }
  const int headers = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < headers; ++i) {
    if (in.ConsumeBool()) {
      t.headers.emplace_back(
          kSecretHeaders[in.ConsumeIntegralInRange<std::size_t>(0, kSecretHeaders.size() - 1)],
          std::string(1, Template::kHole));
    } else {
      std::string name = Random(in, 12);
      t.headers.emplace_back(std::move(name), Random(in, 16));
    }
  }
  return t;
}

std::string Fill(std::string text, std::string_view secret) {
  std::string out;
  for (char c : text) {
    if (c == Template::kHole) {
      out += secret;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> Dump(const Template& t, std::string_view secret) {
  http::HeaderList headers;
  for (const auto& [name, value] : t.headers) headers.emplace_back(name, Fill(value, secret));
  auto request = http::Request::Make("GET", Fill(t.target, secret), 11, std::move(headers));
  if (!request) return std::nullopt;
  return http::RequestDump(*request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Template t = Build(in);
  const auto a = Dump(t, "s3cr3t-Key");
  const auto b = Dump(t, "an+other%20key%2B");
  FUZZ_CHECK(a.has_value() == b.has_value());
  if (a) FUZZ_CHECK(*a == *b);
  return 0;
}
