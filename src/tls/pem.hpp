#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orbisk::tls {

struct X509Free {
  void operator()(X509* cert) const;
};
struct PKeyFree {
  void operator()(EVP_PKEY* key) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

/// Every certificate of a PEM text, in order; other PEM blocks (a key, parameters) are skipped.
/// Errors: "no PEM certificate in the file" when there is none, "certificate N cannot be read:
/// <reason>" when one is damaged. Pure: reads only the text.
Result<std::vector<X509Ptr>> ParseCertificates(std::string_view pem);

/// The first private key of a PEM text (PKCS#8, or the traditional RSA and EC forms); other
/// blocks are skipped. Errors: "no PEM private key in the file", "the key is encrypted; give
/// it without a passphrase" (the agent cannot ask for one), "the key cannot be read: <reason>".
Result<PKeyPtr> ParsePrivateKey(std::string_view pem);

/// The reason of the oldest error in OpenSSL's queue of this thread, in lower case ("bad base64
/// decode"), or "unknown error"; the queue is cleared.
std::string TakeOpenSslError();

}  // namespace orbisk::tls
