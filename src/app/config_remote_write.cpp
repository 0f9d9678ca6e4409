/*
 * Turns the remote_write YAML map into a RemoteWriteConf in two passes: each entry is decoded by
 * its key, then CheckTogether tests the rules that span several keys. Problems are gathered as
 * error lines instead of ending at the first one. The error list is shared with the caller, so
 * success is judged by whether its size grew during the call, not by whether it is empty. The
 * caller's field is replaced only when it did not grow.
 */
#include "app/config_remote_write.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "app/config_values.hpp"
#include "app/quote.hpp"
#include "base/log_text.hpp"
#include "remote_write/series.hpp"
#include "remote_write/url.hpp"

namespace orbisk::app {
namespace {

using Errors = std::vector<std::string>;

std::string At(const YAML::Node& node) { return "line " + std::to_string(LineOf(node)) + ": "; }

// The keys of a nested map with their values, each once; a repeated or non-scalar key is an
// error line.
std::vector<std::pair<std::string, YAML::Node>> Entries(const YAML::Node& map,
                                                        const std::string& where,
                                                        const std::vector<YAML::Node>& key_nodes,
                                                        Errors& errors) {
  std::vector<std::pair<std::string, YAML::Node>> entries;
  std::map<std::string, int> first_line;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const YAML::Node key = it->first;
    if (!key.IsScalar()) {
      // A sequence or map used as a key has no text to compare or look up, so the entry is dropped
      // after its error.
      errors.push_back(CannotUnmarshal(key, "string", HoldsKey(key, key_nodes)));
      continue;
    }
    const std::string shown =
        HoldsKey(key, key_nodes) ? std::string(base::kKeyMask) : Quote(key.Scalar());
    auto [seen, inserted] = first_line.emplace(key.Scalar(), LineOf(key));
    if (!inserted) {
      errors.push_back(At(key) + where + ": mapping key " + shown + " already defined at line " +
                       std::to_string(seen->second));
      continue;
    }
    entries.emplace_back(key.Scalar(), it->second);
  }
  return entries;
}

// Null empties the labels. Otherwise the map replaces them as a whole, in file order, through a
// local list, so one bad label leaves `field` untouched.
void DecodeLabels(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes,
                  std::vector<std::pair<std::string, std::string>>& field, Errors& errors) {
  if (IsNullValue(node)) {
    field.clear();
    return;
  }
  if (!node.IsMap()) {
    errors.push_back(CannotUnmarshal(node, "map[string]string", HoldsKey(node, key_nodes)));
    return;
  }
  std::vector<std::pair<std::string, std::string>> labels;
  const std::size_t errors_before = errors.size();
  for (auto& [name, value] : Entries(node, "remote_write: labels", key_nodes, errors)) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "__a" is
    // refused here, while "a__b" is not.
    if (!remote_write::IsValidLabelName(name) || name.rfind("__", 0) == 0) {
      errors.push_back(
          At(value) + "remote_write: labels: " +
          (HoldsKey(YAML::Node(name), key_nodes) ? std::string(base::kKeyMask) : Quote(name)) +
          " is not a label name ([a-zA-Z_][a-zA-Z0-9_]*, not starting with __)");
      continue;
    }
    std::string text;
    // A value that fails to decode is still appended, but its error line keeps the list from being
    // stored below.
    DecodeString(value, text, errors, HoldsKey(value, key_nodes));
    labels.emplace_back(name, std::move(text));
  }
  if (errors.size() == errors_before) field = std::move(labels);
}

// Writes straight into `conf`, even when an error follows; this relies on the caller dropping
// `conf` once an error was added. Null returns before the completeness check, so it counts as no
// basic_auth at all.
void DecodeBasicAuth(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes,
                     RemoteWriteConf& conf, Errors& errors) {
  conf.BasicAuthUsername.clear();
  conf.BasicAuthPasswordFile.clear();
  if (IsNullValue(node)) return;
  if (!node.IsMap()) {
    errors.push_back(CannotUnmarshal(node, "basic_auth", HoldsKey(node, key_nodes)));
    return;
  }
  for (auto& [name, value] : Entries(node, "remote_write: basic_auth", key_nodes, errors)) {
    const bool secret = HoldsKey(value, key_nodes);
    if (name == "username") {
      DecodeString(value, conf.BasicAuthUsername, errors, secret);
    } else if (name == "password_file") {
      DecodeString(value, conf.BasicAuthPasswordFile, errors, secret);
    } else if (name == "password") {
      errors.push_back(At(value) +
                       "remote_write: basic_auth: the password is read from a file: give "
                       "password_file");
    } else {
      errors.push_back(
          At(value) + "remote_write: basic_auth: unknown key " +
          (HoldsKey(YAML::Node(name), key_nodes) ? std::string(base::kKeyMask) : Quote(name)) +
          " (the keys are username, password_file)");
    }
  }
  // Also catches an empty map, which passes the loop without an error. A username that failed to
  // decode is still empty here, so it gets this line as well as its own.
  if (conf.BasicAuthUsername.empty() || conf.BasicAuthPasswordFile.empty()) {
    errors.push_back(At(node) + "remote_write: basic_auth needs username and password_file");
  } else if (conf.BasicAuthUsername.find(':') != std::string::npos) {
    // Basic authentication joins name and password with ':' and the receiver splits at the first
    // one: "a:b" with password "c" would arrive as user "a", password "b:c".
    errors.push_back(At(node) + "remote_write: basic_auth: a username holds no ':'");
  } else if (std::any_of(conf.BasicAuthUsername.begin(), conf.BasicAuthUsername.end(), [](char c) {
               // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is
               // signed, and would count as a control character.
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
             })) {
    errors.push_back(At(node) + "remote_write: basic_auth: a username holds no control characters");
  }
}

// What holds for the map as a whole once each key was read.
void CheckTogether(const YAML::Node& node, const RemoteWriteConf& conf, bool has_basic_auth,
                   const std::map<std::string, YAML::Node>& given, Errors& errors) {
  // Points an error at the named key's line, or at the map's own line when that key was not given,
  // as with a missing url.
  auto at = [&](const std::string& name) {
    auto it = given.find(name);
    return At(it == given.end() ? node : it->second);
  };
  if (conf.Url.empty()) {
    errors.push_back(at("url") + "remote_write needs url, the receiver's write endpoint");
    return;
  }
  Result<remote_write::Url> url = remote_write::ParseUrl(conf.Url);
  if (url.err) {
    // The URL is not repeated: it may hold a tenant's token.
    errors.push_back(at("url") + "remote_write: url is not a write endpoint: " + url.err.message());
    return;
  }
  if (!conf.BearerTokenFile.empty() && has_basic_auth) {
    errors.push_back(at("basic_auth") +
                     "remote_write: give bearer_token_file or basic_auth, not both");
  }
  if (!url.value.tls) {
    for (const char* name : {"tls_ca_file", "tls_client_cert", "tls_client_key"}) {
      if (given.count(name) > 0) {
        errors.push_back(at(name) + "remote_write: " + name + " needs an https:// url");
      }
    }
  }
  // True when exactly one of the two is set; the error then points at the one that is there.
  if (conf.TlsClientCert.empty() != conf.TlsClientKey.empty()) {
    errors.push_back(at(conf.TlsClientCert.empty() ? "tls_client_key" : "tls_client_cert") +
                     "remote_write: tls_client_cert and tls_client_key must be given together");
  }
}

}  // namespace

void DecodeRemoteWrite(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes,
                       std::optional<RemoteWriteConf>& field, Errors& errors) {
  if (IsNullValue(node)) {
    field.reset();
    return;
  }
  if (!node.IsMap()) {
    errors.push_back(CannotUnmarshal(node, "remote_write", HoldsKey(node, key_nodes)));
    return;
  }
  // Starts from the defaults, not from the present `field`, so a key left out of the map does not
  // keep its earlier value.
  RemoteWriteConf conf;
  const std::size_t errors_before = errors.size();
  std::map<std::string, YAML::Node> given;
  bool has_basic_auth = false;
  for (auto& [name, value] : Entries(node, "remote_write", key_nodes, errors)) {
    given.emplace(name, value);
    const bool secret = HoldsKey(value, key_nodes);
    if (name == "url") {
      DecodeString(value, conf.Url, errors, secret);
    } else if (name == "interval_seconds") {
      DecodeInt32Within(value, "remote_write: interval_seconds", 1, kMaxRemoteWriteInterval,
                        conf.IntervalSeconds, errors, secret);
    } else if (name == "buffer_seconds") {
      DecodeInt32Within(value, "remote_write: buffer_seconds", 0, kMaxRemoteWriteBuffer,
                        conf.BufferSeconds, errors, secret);
    } else if (name == "timeout_seconds") {
      DecodeInt32Within(value, "remote_write: timeout_seconds", 1, kMaxRemoteWriteTimeout,
                        conf.TimeoutSeconds, errors, secret);
    } else if (name == "labels") {
      DecodeLabels(value, key_nodes, conf.Labels, errors);
    } else if (name == "bearer_token_file") {
      DecodeString(value, conf.BearerTokenFile, errors, secret);
    } else if (name == "basic_auth") {
      // A null basic_auth does not clash with bearer_token_file.
      has_basic_auth = !IsNullValue(value);
      DecodeBasicAuth(value, key_nodes, conf, errors);
    } else if (name == "tls_ca_file") {
      DecodeString(value, conf.TlsCaFile, errors, secret);
    } else if (name == "tls_client_cert") {
      DecodeString(value, conf.TlsClientCert, errors, secret);
    } else if (name == "tls_client_key") {
      DecodeString(value, conf.TlsClientKey, errors, secret);
    } else if (name == "bearer_token" || name == "password") {
      errors.push_back(At(value) + "remote_write: secrets are read from files: give " +
                       (name == "password" ? "basic_auth: password_file" : "bearer_token_file"));
    } else {
      errors.push_back(
          At(value) + "remote_write: unknown key " +
          (HoldsKey(YAML::Node(name), key_nodes) ? std::string(base::kKeyMask) : Quote(name)) +
          " (the keys are url, interval_seconds, labels, bearer_token_file, "
          "basic_auth, tls_ca_file, tls_client_cert, tls_client_key, "
          "buffer_seconds, timeout_seconds)");
    }
  }
  // The joint checks need cleanly read values: a url given as a list leaves conf.Url empty and
  // would be reported as missing too.
  if (errors.size() != errors_before) return;
  CheckTogether(node, conf, has_basic_auth, given, errors);
  if (errors.size() == errors_before) field = std::move(conf);
}

}  // namespace orbisk::app
