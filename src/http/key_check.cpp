#include "http/key_check.hpp"

#include <string>

#include "base/console.hpp"
#include "base/log_text.hpp"
#include "http/envelope.hpp"

namespace orbisk::http {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    // Past its end a value reads as zero bytes; the length check above already failed then.
    unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

bool KeyMatches(const Request& request, std::string_view configured_key, std::string_view label) {
  std::string_view header_key = request.Header("Key");
  std::string_view query_key = request.QueryValue("key");
  std::string line(label);
  line += ": [";
  line += base::MaskKey(header_key);
  line += "], 查询密钥: [";
  line += base::MaskKey(query_key);
  line += "], 配置密钥: [";
  line += base::MaskKey(configured_key);
  line += "]\n";
  base::WriteStdout(line);
  // Both comparisons always run, so the time does not tell which value matched.
  bool header_ok = ConstantTimeEqual(header_key, configured_key);
  bool query_ok = ConstantTimeEqual(query_key, configured_key);
  return header_ok || query_ok;
}

Handler KeyCheck(std::string configured_key, std::string_view label) {
  return [key = std::move(configured_key), label](Context& ctx) {
    if (KeyMatches(ctx.request(), key, label)) {
      ctx.Next();
      return;
    }
    ctx.JSON(500, resp(false, "Api key Incorrect"));
    ctx.Abort();
  };
}

}  // namespace orbisk::http
