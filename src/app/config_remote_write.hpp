#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <vector>

#include "app/remote_write_conf.hpp"

namespace orbisk::app {

/// Reads the `remote_write` map into `field`: null removes it; otherwise every key is checked
/// (an unknown one is an error), `url` is required and must be an http:// or https:// URL
/// without credentials, `interval_seconds` is from 1 to 3600, `buffer_seconds` from 0 to 86400,
/// `timeout_seconds` from 1 to 600, `labels` a map of valid label names (not starting with
/// "__") to text, and at most one of `bearer_token_file` and `basic_auth: {username,
/// password_file}`; the TLS files only with https://, the client certificate and its key
/// together. Error lines go to `errors` as "line N: remote_write: ...", and `field` is left as
/// it was. The files are read when the agent starts.
void DecodeRemoteWrite(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes,
                       std::optional<RemoteWriteConf>& field, std::vector<std::string>& errors);

}  // namespace orbisk::app
