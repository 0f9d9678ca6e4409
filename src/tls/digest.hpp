#pragma once

#include <string>
#include <string_view>

namespace orbisk::tls {

/// The SHA-256 digest of `bytes` in base64 with padding, as a Content-Security-Policy hash source
/// names an inline script; empty when OpenSSL fails.
std::string Sha256Base64(std::string_view bytes);

}  // namespace orbisk::tls
