// Command lines through the option parser: the input cut at NUL bytes gives the arguments. Parsing
// either goes on with no text, or ends with status 0 or 2 and the usage listing. The integer and
// boolean readers and the quoting used in its messages are checked on the same texts.
// fuzz-max-len: 1024

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/integer_syntax.hpp"
#include "app/options.hpp"
#include "app/quote.hpp"
#include "oracle/utf8.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace app = orbisk::app;
  const std::string_view text = orbisk::fuzz::AsText(data, size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  app::StartupValues values;
  const app::OptionsOutcome outcome = app::ParseOptions("orbisk", args, values);
  if (!outcome.exit_status) {
    FUZZ_CHECK(outcome.stderr_text.empty());
  } else {
    FUZZ_CHECK(*outcome.exit_status == 0 || *outcome.exit_status == 2);
    FUZZ_CHECK(outcome.stderr_text.find(app::UsageListing("orbisk")) != std::string::npos);
  }

  for (std::string_view arg : args) {
    if (auto n = app::ParseInt32(arg); !n.err) {
      FUZZ_CHECK(app::ParseInt32(std::to_string(n.value)).value == n.value);
    } else {
      FUZZ_CHECK(n.err.message() == "parse error" || n.err.message() == "value out of range");
    }
    if (auto b = app::ParseBool(arg); b.err) FUZZ_CHECK(b.err.message() == "parse error");
    const std::string quoted = app::Quote(arg);
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    FUZZ_CHECK(orbisk::oracle::IsValidUtf8(quoted));
    for (char c : quoted) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  return 0;
}
