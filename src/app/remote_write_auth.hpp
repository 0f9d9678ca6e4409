#pragma once

#include <string>
#include <string_view>

#include "app/remote_write_conf.hpp"
#include "base/error.hpp"

namespace orbisk::app {

/// The Authorization header's value for the configured authentication: "Bearer <token>" with
/// bearer_token_file, "Basic <base64 of username:password>" with basic_auth, empty with neither.
/// The files are read now, their content with surrounding blanks and line ends trimmed. A file
/// that cannot be read, holds nothing, or holds a control character within its text (which
/// would break the request's head) is an error naming the setting and the file, never the
/// content.
Result<std::string> ReadAuthorization(const RemoteWriteConf& conf);

/// How the start-up line names the authentication, its secret masked as the key is:
/// "bearer token ******", "basic auth alice:******", or empty.
std::string ShownAuthorization(const RemoteWriteConf& conf);

}  // namespace orbisk::app
