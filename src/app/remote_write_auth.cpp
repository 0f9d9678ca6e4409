#include "app/remote_write_auth.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/log_text.hpp"
#include "probes/common/files.hpp"

namespace orbisk::app {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Result<std::string> ReadSecret(const std::string& setting, const std::string& path) {
  Result<std::string> file = probes::common::ReadFile(path);
  if (file.err) return {{}, Error::New(setting + ": " + file.err.message())};
  std::string_view text = file.value;
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty()) return {{}, Error::New(setting + ": " + path + ": the file is empty")};
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
  if (control) {
    return {{},
            Error::New(setting + ": " + path +
                       ": the secret holds a line break or another control character")};
  }
  return {std::string(text), {}};
}

}  // namespace

Result<std::string> ReadAuthorization(const RemoteWriteConf& conf) {
  if (!conf.BearerTokenFile.empty()) {
    Result<std::string> token = ReadSecret("bearer_token_file", conf.BearerTokenFile);
    if (token.err) return token;
    return {"Bearer " + token.value, {}};
  }
  if (!conf.BasicAuthPasswordFile.empty()) {
    Result<std::string> password =
        ReadSecret("basic_auth: password_file", conf.BasicAuthPasswordFile);
    if (password.err) return password;
    return {"Basic " + base::Base64(conf.BasicAuthUsername + ":" + password.value), {}};
  }
  return {"", {}};
}

std::string ShownAuthorization(const RemoteWriteConf& conf) {
  if (!conf.BearerTokenFile.empty()) return "bearer token " + std::string(base::kKeyMask);
  if (!conf.BasicAuthPasswordFile.empty()) {
    return "basic auth " + conf.BasicAuthUsername + ":" + std::string(base::kKeyMask);
  }
  return "";
}

}  // namespace orbisk::app
