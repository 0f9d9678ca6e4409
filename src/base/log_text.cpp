/*
 * Masks keys and formats times in the local time zone for printing.
 */
#include "base/log_text.hpp"

namespace orbisk::base {
namespace {

std::string FormatLocal(std::time_t when, const char* format) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char buf[64];
  // strftime returns 0 when the text does not fit in buf, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

std::string_view MaskKey(std::string_view key) {
  return key.empty() ? std::string_view() : kKeyMask;
}

std::string LocalDateTime(std::time_t when) { return FormatLocal(when, "%Y/%m/%d %H:%M:%S"); }

std::string LocalDateDashTime(std::time_t when) { return FormatLocal(when, "%Y/%m/%d - %H:%M:%S"); }

}  // namespace orbisk::base
