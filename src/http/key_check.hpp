#pragma once

#include <string>
#include <string_view>

#include "http/router.hpp"

namespace orbisk::http {

/// First label of the key-check line of the routes that name no label of their own.
inline constexpr std::string_view kKeyLabel = "请求密钥";

/// Compares two byte strings in a time that depends only on their lengths: every byte of the
/// longer one is visited and nothing returns early at the first difference.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

/// The key check without its answer: takes the first value of the Key header (name in any
/// letter case) and of the key query parameter, prints the key-check line
/// "<label>: [h], 查询密钥: [q], 配置密钥: [c]" with all three masked, and passes when the header
/// value, or else the query value, equals `configured_key`.
bool KeyMatches(const Request& request, std::string_view configured_key, std::string_view label);

/// The access-key handler of a chain, its console line starting with `label` (a literal): on a
/// match runs the rest of the chain, otherwise answers 500
/// {"data":"Api key Incorrect","success":false} and stops the chain, so that a wrong key is
/// answered at once, without any work.
Handler KeyCheck(std::string configured_key, std::string_view label = kKeyLabel);

}  // namespace orbisk::http
