#include "http/io/head_parser.hpp"

#include <limits>

#include "base/ascii.hpp"
#include "http/io/serve.hpp"

namespace orbisk::http {
namespace {

// Beast checks its own limit per part of the head and not exactly; it only guards memory here,
// with room to spare, while the exact limit is checked on the count of head bytes.
constexpr std::uint32_t kParserHeadLimit = kMaxHeadBytes + 64 * 1024;

}  // namespace

HeadParser::HeadParser() {
  header_limit(kParserHeadLimit);
  // An empty limit means "none" in the interface, but this Beast compares against it and
  // refuses every body; the largest value is the working way to set no limit.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

void HeadParser::on_request_impl(beast::http::verb, beast::string_view method_text,
                                 beast::string_view target_text, int http_version,
                                 beast::error_code&) {
  method.assign(method_text.data(), method_text.size());
  target.assign(target_text.data(), target_text.size());
  version = http_version;
}

void HeadParser::on_field_impl(beast::http::field, beast::string_view name,
                               beast::string_view value, beast::error_code&) {
  fields.emplace_back(std::string(name.data(), name.size()),
                      std::string(value.data(), value.size()));
}

bool IsMalformed(const beast::error_code& ec) {
  static const beast::error_category& http_category =
      beast::http::make_error_code(beast::http::error::bad_target).category();
  return ec.category() == http_category && ec != beast::http::error::end_of_stream &&
         ec != beast::http::error::partial_message && ec != beast::http::error::short_read;
}

bool WaitsForContinue(const HeaderList& fields) {
  for (const auto& [name, value] : fields) {
    if (base::EqualFold(name, "expect") && base::EqualFold(value, "100-continue")) return true;
  }
  return false;
}

}  // namespace orbisk::http
