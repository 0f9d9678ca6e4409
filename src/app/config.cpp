#include "app/config.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/config_remote_write.hpp"
#include "app/config_values.hpp"
#include "app/integer_syntax.hpp"
#include "app/quote.hpp"
#include "app/textfile_dir.hpp"
#include "app/yaml_documents.hpp"
#include "base/ascii.hpp"
#include "base/log_text.hpp"
#include "http/listen_address.hpp"
#include "http/origin.hpp"
#include "stat/metrics/collectors.hpp"

namespace orbisk::app {
namespace {

using base::IsDigit;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string WithoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsFloatText(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

bool IsSpecialFloat(std::string_view s) {
  static constexpr std::string_view kForms[] = {
      ".inf",  ".Inf",  ".INF",  "+.inf", "+.Inf", "+.INF",
      "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN",
  };
  for (std::string_view form : kForms) {
    if (s == form) return true;
  }
  return false;
}

// The type of a plain scalar: null, true/false in three casings, integer and float forms,
// everything else a string. Numbers must start with a digit, a sign or a dot.
std::string ResolvePlain(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return "!!null";
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    return "!!bool";
  }
  if (IsSpecialFloat(text)) return "!!float";
  char first = text[0];
  if (IsDigit(first) || first == '+' || first == '-' || first == '.') {
    std::string plain = WithoutUnderscores(text);
    if (IsIntegerText(plain, LeadingZero::kDecimal)) return "!!int";
    if (IsFloatText(plain)) return "!!float";
  }
  return "!!str";
}

}  // namespace

// The readers of single values, shared with the readers of nested settings (config_values.hpp).

// The tag as the error lines show it: "!!int" for tag:yaml.org,2002:int, the resolved type for
// a plain scalar, "!!str" for a quoted or block scalar, other tags unchanged.
std::string ShortTag(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  if (tag.rfind(kCoreTagPrefix, 0) == 0) return "!!" + tag.substr(kCoreTagPrefix.size());
  if (node.IsMap() && (tag.empty() || tag == "?" || tag == "!")) return "!!map";
  if (node.IsSequence() && (tag.empty() || tag == "?" || tag == "!")) return "!!seq";
  if (node.IsNull()) return "!!null";
  if (tag == "?") return ResolvePlain(node.Scalar());
  if (tag == "!") return "!!str";
  return tag;
}

bool IsNullValue(const YAML::Node& node) {
  return node.IsNull() || (node.IsScalar() && ShortTag(node) == "!!null");
}

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// A value of 11 or more characters is cut to its first 7, counted in UTF-8 code points.
std::string ShownValue(std::string_view value) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= 10) return std::string(value);
  return std::string(value.substr(0, starts[7])) + "...";
}

// With `conceal`, the value is replaced by the key mask: a file that holds nothing but a bare
// scalar may well be the access key itself, and a value that holds the key (HoldsKey) is it;
// neither may leave part of it in the logs.
std::string CannotUnmarshal(const YAML::Node& node, std::string_view target, bool conceal) {
  std::string line = "line " + std::to_string(LineOf(node)) + ": cannot unmarshal ";
  line += ShortTag(node);
  if (node.IsScalar()) {
    line += " `";
    line += conceal ? std::string(base::kKeyMask) : ShownValue(node.Scalar());
    line += '`';
  }
  line += " into ";
  line += target;
  return line;
}

// A number that reads as an integer or a float, cut toward zero; nothing when it is not a
// number or does not fit 32 bits.
std::optional<std::int32_t> NumberToInt32(std::string_view text, bool allow_float) {
  if (text.empty()) return std::nullopt;
  std::string plain = WithoutUnderscores(text);
  if (IsIntegerText(plain, LeadingZero::kDecimal)) {
    Result<std::int32_t> parsed = ParseInt32(plain, LeadingZero::kDecimal);
    if (parsed.err) return std::nullopt;
    return parsed.value;
  }
  if (!allow_float || !IsFloatText(plain)) return std::nullopt;
  std::string_view digits = plain;
  if (digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  double cut = std::trunc(value);
  if (!(cut >= INT32_MIN && cut <= INT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(cut);
}

void DecodeInt32(const YAML::Node& node, std::int32_t& field, std::vector<std::string>& errors,
                 bool conceal) {
  if (IsNullValue(node)) {
    field = 0;
    return;
  }
  std::optional<std::int32_t> value;
  if (node.IsScalar()) {
    std::string tag = ShortTag(node);
    if (tag == "!!int" || tag == "!!float") value = NumberToInt32(node.Scalar(), tag == "!!float");
  }
  if (value) {
    field = *value;
  } else {
    errors.push_back(CannotUnmarshal(node, "int32", conceal));
  }
}

// An integer that must also lie within [low, high]; a value outside is reported with its text as
// written, and the field keeps its value.
void DecodeInt32Within(const YAML::Node& node, std::string_view name, std::int32_t low,
                       std::int32_t high, std::int32_t& field, std::vector<std::string>& errors,
                       bool conceal) {
  const std::size_t errors_before = errors.size();
  std::int32_t value = field;
  DecodeInt32(node, value, errors, conceal);
  if (errors.size() != errors_before) return;
  if (value < low || value > high) {
    errors.push_back("line " + std::to_string(LineOf(node)) + ": " + std::string(name) +
                     " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not `" +
                     (conceal ? std::string(base::kKeyMask) : ShownValue(node.Scalar())) + "`");
    return;
  }
  field = value;
}

void DecodeString(const YAML::Node& node, std::string& field, std::vector<std::string>& errors,
                  bool conceal) {
  if (IsNullValue(node)) {
    field.clear();
  } else if (node.IsScalar()) {
    field = node.Scalar();  // the text as written: 0123 and true stay as they are
  } else {
    errors.push_back(CannotUnmarshal(node, "string", conceal));
  }
}

// Only the plain words true and false (in three casings) are booleans. An explicit `!!bool` tag
// is allowed, but it does not make a quoted "true" or a block scalar one: the value reads as a
// word in the file, or it is refused.
void DecodeBool(const YAML::Node& node, std::string_view text, bool& field,
                std::vector<std::string>& errors, bool conceal) {
  if (IsNullValue(node)) {
    field = false;
  } else if (node.IsScalar() && ShortTag(node) == "!!bool" &&
             ResolvePlain(node.Scalar()) == "!!bool" && IsPlainScalar(text, node)) {
    field = node.Scalar()[0] == 't' || node.Scalar()[0] == 'T';
  } else {
    errors.push_back(CannotUnmarshal(node, "bool", conceal));
  }
}

// The nodes given as values of `key`. An alias shares the node of its anchor, so another setting
// can hold the key's very node (`port: *k`, or `key: *p` naming port's value).
std::vector<YAML::Node> KeyNodes(const YAML::Node& document) {
  std::vector<YAML::Node> nodes;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == "key") nodes.push_back(it->second);
  }
  return nodes;
}

// Whether an error line about `node` would show the key: it is the key's node, or a scalar
// holding the key's text (a key pasted into the wrong setting).
bool HoldsKey(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes) {
  for (const YAML::Node& key : key_nodes) {
    if (node.is(key)) return true;
    if (node.IsScalar() && key.IsScalar() && !key.Scalar().empty() &&
        node.Scalar() == key.Scalar()) {
      return true;
    }
  }
  return false;
}

namespace {

// A list of origins (allowed_origins), each kept in its canonical form; null empties it. A value
// that holds the access key (HoldsKey) is shown as the mask.
void DecodeOrigins(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes,
                   std::vector<std::string>& field, std::vector<std::string>& errors) {
  auto is_key = [&key_nodes](const YAML::Node& n) { return HoldsKey(n, key_nodes); };
  if (IsNullValue(node)) {
    field.clear();
    return;
  }
  if (!node.IsSequence()) {
    errors.push_back(CannotUnmarshal(node, "[]string", is_key(node)));
    return;
  }
  std::vector<std::string> origins;
  const std::size_t errors_before = errors.size();
  for (const YAML::Node& item : node) {
    if (!item.IsScalar() && !IsNullValue(item)) {
      errors.push_back(CannotUnmarshal(item, "string", is_key(item)));
      continue;
    }
    const std::string text = IsNullValue(item) ? std::string() : item.Scalar();
    if (std::optional<std::string> origin = http::CanonicalOrigin(text)) {
      origins.push_back(std::move(*origin));
      continue;
    }
    errors.push_back("line " + std::to_string(LineOf(item)) +
                     ": allowed_origins takes origins such as https://dash.example:8443, not `" +
                     (is_key(item) ? std::string(base::kKeyMask) : ShownValue(text)) + "`");
  }
  if (errors.size() == errors_before) field = std::move(origins);
}

// A list of collector names: a sequence of strings, each the name of a collector of /metrics,
// none twice. A single name is not taken for a list of one. A value that holds the access key
// (HoldsKey) is shown as the mask.
void DecodeCollectorList(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes,
                         std::vector<std::string>& field, std::vector<std::string>& errors) {
  auto is_key = [&key_nodes](const YAML::Node& n) { return HoldsKey(n, key_nodes); };
  if (IsNullValue(node)) {
    field.clear();
    return;
  }
  if (!node.IsSequence()) {
    errors.push_back(CannotUnmarshal(node, "[]string", is_key(node)));
    return;
  }
  std::vector<std::string> names;
  for (const YAML::Node& item : node) {
    if (!item.IsScalar() || IsNullValue(item)) {
      errors.push_back(CannotUnmarshal(item, "string", is_key(item)));
      continue;
    }
    const std::string& name = item.Scalar();
    if (!stat::metrics::IsCollectorName(name)) {
      errors.push_back("line " + std::to_string(LineOf(item)) + ": metrics_exclude: no collector " +
                       (is_key(item) ? std::string(base::kKeyMask) : Quote(name)) +
                       " (the collectors are " + stat::metrics::CollectorNames() + ")");
      continue;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  field = std::move(names);
}

// A folder named from the root (TextfileDirSyntaxProblem); null: none.
void DecodeTextfileDir(const YAML::Node& node, std::string& field, std::vector<std::string>& errors,
                       bool conceal) {
  std::string path;
  const std::size_t errors_before = errors.size();
  DecodeString(node, path, errors, conceal);
  if (errors.size() != errors_before) return;
  if (IsNullValue(node)) {
    field.clear();
    return;
  }
  if (const std::string problem = TextfileDirSyntaxProblem(path); !problem.empty()) {
    errors.push_back("line " + std::to_string(LineOf(node)) + ": metrics_textfile_dir " + problem +
                     ", not `" + (conceal ? std::string(base::kKeyMask) : ShownValue(path)) + "`");
    return;
  }
  field = std::move(path);
}

// A list of IP addresses (listen), each kept once in canonical form; null empties it (every
// address), and an empty list is refused: it would listen nowhere. A value that holds the access
// key (HoldsKey) is shown as the mask.
void DecodeListen(const YAML::Node& node, const std::vector<YAML::Node>& key_nodes,
                  std::vector<std::string>& field, std::vector<std::string>& errors) {
  auto is_key = [&key_nodes](const YAML::Node& n) { return HoldsKey(n, key_nodes); };
  if (IsNullValue(node)) {
    field.clear();
    return;
  }
  if (!node.IsSequence()) {
    errors.push_back(CannotUnmarshal(node, "[]string", is_key(node)));
    return;
  }
  if (node.size() == 0) {
    errors.push_back("line " + std::to_string(LineOf(node)) +
                     ": listen needs at least one address; leave it out to listen on every "
                     "address");
    return;
  }
  std::vector<std::string> addresses;
  const std::size_t errors_before = errors.size();
  for (const YAML::Node& item : node) {
    if (!item.IsScalar() || IsNullValue(item)) {
      errors.push_back(CannotUnmarshal(item, "string", is_key(item)));
      continue;
    }
    std::optional<std::string> address = http::CanonicalAddress(item.Scalar());
    if (!address) {
      errors.push_back("line " + std::to_string(LineOf(item)) +
                       ": listen takes IP addresses such as 127.0.0.1 or ::1, not " +
                       (is_key(item) ? std::string(base::kKeyMask) : Quote(item.Scalar())));
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(std::move(*address));
    }
  }
  if (errors.size() == errors_before) field = std::move(addresses);
}

// host_root: an absolute path, or null or empty for none. Whether it is a folder is seen when
// the agent opens it.
void DecodeHostRoot(const YAML::Node& node, std::string& field, std::vector<std::string>& errors,
                    bool conceal) {
  std::string path;
  const std::size_t errors_before = errors.size();
  DecodeString(node, path, errors, conceal);
  if (errors.size() != errors_before) return;
  if (!path.empty() && path.front() != '/') {
    errors.push_back("line " + std::to_string(LineOf(node)) +
                     ": host_root must be an absolute path, not " +
                     (conceal ? std::string(base::kKeyMask) : Quote(path)));
    return;
  }
  field = std::move(path);
}

// The certificate and its key come together, and client CAs only with them. Only this file sets
// them, so the line of the one given names where to look.
void CheckTlsKeys(const Conf& conf, const std::map<std::string, int>& line_of,
                  std::vector<std::string>& errors) {
  auto at = [&line_of](const std::string& name) {
    auto it = line_of.find(name);
    return "line " + std::to_string(it == line_of.end() ? 0 : it->second) + ": ";
  };
  const bool cert = !conf.TlsCert.empty();
  const bool key = !conf.TlsKey.empty();
  if (cert && !key) errors.push_back(at("tls_cert") + "tls_cert needs tls_key as well");
  if (key && !cert) errors.push_back(at("tls_key") + "tls_key needs tls_cert as well");
  if (!conf.TlsClientCa.empty() && !(cert && key)) {
    errors.push_back(at("tls_client_ca") + "tls_client_ca needs tls_cert and tls_key");
  }
}

}  // namespace

Error OverlayConfig(std::string_view text, Conf& conf) {
  auto loaded = LoadDocuments(text);
  if (loaded.err) return loaded.err;
  const std::vector<YAML::Node>& documents = loaded.value;
  if (documents.empty()) return {};  // empty, or only comments

  const YAML::Node& document = documents.front();
  Conf result = conf;  // written back only when every value fits
  std::vector<std::string> errors;
  if (IsNullValue(document)) {
    result = Conf{};
    result.Port = 0;
  } else if (!document.IsMap()) {
    errors.push_back(CannotUnmarshal(document, "config", /*conceal=*/true));
  } else {
    // A mapping key may appear only once; a repeated one is reported, not silently dropped or
    // taken in place of the first.
    std::map<std::string, int> first_line;
    const std::vector<YAML::Node> key_nodes = KeyNodes(document);
    for (auto it = document.begin(); it != document.end(); ++it) {
      YAML::Node key = it->first;
      YAML::Node value = it->second;
      if (!key.IsScalar()) continue;
      const std::string& name = key.Scalar();
      auto [seen, inserted] = first_line.emplace(name, LineOf(key));
      if (!inserted) {
        errors.push_back("line " + std::to_string(LineOf(key)) + ": mapping key " +
                         (HoldsKey(key, key_nodes) ? std::string(base::kKeyMask) : Quote(name)) +
                         " already defined at line " + std::to_string(seen->second));
        continue;
      }
      const bool secret = HoldsKey(value, key_nodes);
      if (name == "mode") {
        DecodeInt32(value, result.Mode, errors, secret);
      } else if (name == "key") {
        DecodeString(value, result.Key, errors, secret);
      } else if (name == "port") {
        DecodeInt32Within(value, name, kMinPort, kMaxPort, result.Port, errors, secret);
      } else if (name == "lsb_cache_seconds") {
        DecodeInt32Within(value, name, 0, kMaxLsbCacheSeconds, result.LsbCacheSeconds, errors,
                          secret);
      } else if (name == "ui") {
        DecodeBool(value, text, result.Ui, errors, secret);
      } else if (name == "tls_cert") {
        DecodeString(value, result.TlsCert, errors, secret);
      } else if (name == "tls_key") {
        DecodeString(value, result.TlsKey, errors, secret);
      } else if (name == "tls_client_ca") {
        DecodeString(value, result.TlsClientCa, errors, secret);
      } else if (name == "network_tests") {
        DecodeBool(value, text, result.NetworkTests, errors, secret);
      } else if (name == "metrics") {
        DecodeBool(value, text, result.Metrics, errors, secret);
      } else if (name == "allowed_origins") {
        DecodeOrigins(value, key_nodes, result.AllowedOrigins, errors);
      } else if (name == "metrics_exclude") {
        DecodeCollectorList(value, key_nodes, result.MetricsExclude, errors);
      } else if (name == "metrics_textfile_dir") {
        DecodeTextfileDir(value, result.MetricsTextfileDir, errors, secret);
      } else if (name == "listen") {
        DecodeListen(value, key_nodes, result.Listen, errors);
      } else if (name == "host_root") {
        DecodeHostRoot(value, result.HostRoot, errors, secret);
      } else if (name == "remote_write") {
        DecodeRemoteWrite(value, key_nodes, result.RemoteWrite, errors);
      }
    }
    if (errors.empty()) CheckTlsKeys(result, first_line, errors);
  }
  if (errors.empty()) {
    conf = std::move(result);
    return {};
  }
  std::string message = "yaml: unmarshal errors:";
  for (const std::string& line : errors) message += "\n  " + line;
  return Error::New(std::move(message));
}

}  // namespace orbisk::app
