#include "tls/digest.hpp"

#include <openssl/evp.h>

namespace orbisk::tls {

std::string Sha256Base64(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1) return "";
  // EVP_EncodeBlock writes 4 characters for every 3 bytes begun, then a NUL.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), md, static_cast<int>(length));
  text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return text;
}

}  // namespace orbisk::tls
