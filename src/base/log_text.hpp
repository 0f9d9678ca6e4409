#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace orbisk::base {

/// Printed wherever a key value would appear; fixed, so it reveals neither characters nor length.
inline constexpr std::string_view kKeyMask = "******";

/// The key as it may be printed: the mask, or nothing for an empty key.
std::string_view MaskKey(std::string_view key);

/// Local date and time as "YYYY/MM/DD hh:mm:ss".
std::string LocalDateTime(std::time_t when = std::time(nullptr));

/// Local date and time as "YYYY/MM/DD - hh:mm:ss".
std::string LocalDateDashTime(std::time_t when = std::time(nullptr));

}  // namespace orbisk::base
