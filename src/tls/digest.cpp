/*
 * Hashes the bytes in one OpenSSL call and encodes the raw digest, so 32 bytes become 44
 * characters of base64.
 */
#include "tls/digest.hpp"

#include <openssl/evp.h>

#include "base/base64.hpp"

namespace orbisk::tls {

std::string Sha256Base64(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1) return "";
  return base::Base64(std::string_view(reinterpret_cast<const char*>(md), length));
}

}  // namespace orbisk::tls
