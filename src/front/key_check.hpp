#pragma once

#include <string_view>

#include "front/conf.hpp"
#include "front/router.hpp"

namespace orbisk::front {

/// First label of the key-check line printed by checkKey.
inline constexpr std::string_view kKeyLabel = "请求密钥";
/// First label of the key-check line of the status route's own check.
inline constexpr std::string_view kHeaderKeyLabel = "请求头密钥";
/// First label of the key-check line of the metrics route.
inline constexpr std::string_view kMetricsKeyLabel = "指标请求密钥";

/// Compares two byte strings in a time that depends only on their lengths: every byte of the
/// longer one is visited and nothing returns early at the first difference.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

/// The key check without its answer: takes the first value of the Key header (name in any
/// letter case) and of the key query parameter, prints the key-check line
/// "<label>: [h], 查询密钥: [q], 配置密钥: [c]" with all three masked, and passes when the header
/// value, or else the query value, equals `configured_key`.
bool KeyMatches(const Request& request, std::string_view configured_key, std::string_view label);

/// The access-key middleware: on a match runs the rest of the chain, otherwise answers 500
/// {"data":"Api key Incorrect","success":false} and stops the chain.
void checkKey(Context& ctx, const Conf& conf);

/// Answers the failed key check (500 with the "Api key Incorrect" envelope).
void RejectKey(Context& ctx);

}  // namespace orbisk::front
