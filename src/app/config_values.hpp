#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The readers of single configuration values, shared by the readers of the file's keys
// (config.cpp) and of nested settings. Each appends its error lines ("line N: ...") to `errors`
// and leaves the field as it was on an error; with `conceal` a value is shown as the key mask.

namespace orbisk::app {

/// The tag as the error lines show it ("!!int", "!!str", "!!map" ...).
std::string ShortTag(const YAML::Node& node);
bool IsNullValue(const YAML::Node& node);
/// The node's line in the file, from 1.
int LineOf(const YAML::Node& node);
/// A value as the error lines show it: 11 characters or more are cut to 7 and "...".
std::string ShownValue(std::string_view value);
/// "line N: cannot unmarshal !!tag `value` into <target>".
std::string CannotUnmarshal(const YAML::Node& node, std::string_view target, bool conceal = false);

/// An integer (a number with a fraction cut toward zero) within [low, high]; null is 0.
void DecodeInt32Within(const YAML::Node& node, std::string_view name, std::int32_t low,
                       std::int32_t high, std::int32_t& field, std::vector<std::string>& errors,
                       bool conceal);
/// The literal text of any scalar; null empties it.
void DecodeString(const YAML::Node& node, std::string& field, std::vector<std::string>& errors,
                  bool conceal);

/// Whether an error line about `node` would show the access key (`key_nodes`: the values of
/// `key`): it is the key's node, or a scalar holding the key's text.
bool HoldsKey(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes);

}  // namespace orbisk::app
