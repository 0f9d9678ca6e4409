#include "tls/pem.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <climits>
#include <string>

namespace orbisk::tls {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr MemoryBio(std::string_view text) {
  // A text too large for an int cannot be a PEM file the agent would use; read none of it.
  const int size = text.size() > INT_MAX ? 0 : static_cast<int>(text.size());
  return BioPtr(BIO_new_mem_buf(text.data(), size));
}

// The end of the blocks of the wanted kind: OpenSSL says it found no further start line.
bool IsNoStartLine(unsigned long code) {
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

// A passphrase callback that has none: an encrypted key fails instead of prompting on a
// terminal the agent does not have.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

void X509Free::operator()(X509* cert) const { X509_free(cert); }
void PKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::string TakeOpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  std::string text = reason != nullptr ? reason : "unknown error";
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Result<std::vector<X509Ptr>> ParseCertificates(std::string_view pem) {
  Result<std::vector<X509Ptr>> out;
  BioPtr bio = MemoryBio(pem);
  if (!bio) return {{}, Error::New("out of memory")};
  ERR_clear_error();
  for (;;) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
    if (cert) {
      out.value.push_back(std::move(cert));
      continue;
    }
    if (IsNoStartLine(ERR_peek_last_error())) {
      ERR_clear_error();
      if (out.value.empty()) out.err = Error::New("no PEM certificate in the file");
      return out;
    }
    out.err = Error::New("certificate " + std::to_string(out.value.size() + 1) +
                         " cannot be read: " + TakeOpenSslError());
    out.value.clear();
    return out;
  }
}

Result<PKeyPtr> ParsePrivateKey(std::string_view pem) {
  // OpenSSL's decoders tell a file without a key from a damaged key only as "unsupported".
  if (pem.find("-----BEGIN ") == std::string_view::npos ||
      pem.find("PRIVATE KEY-----") == std::string_view::npos) {
    return {{}, Error::New("no PEM private key in the file")};
  }
  BioPtr bio = MemoryBio(pem);
  if (!bio) return {{}, Error::New("out of memory")};
  ERR_clear_error();
  PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (key) {
    ERR_clear_error();
    return {std::move(key), {}};
  }
  // "BEGIN ENCRYPTED PRIVATE KEY" (PKCS#8) or "Proc-Type: 4,ENCRYPTED" (the traditional form).
  if (pem.find("ENCRYPTED") != std::string_view::npos) {
    ERR_clear_error();
    return {{}, Error::New("the key is encrypted; give it without a passphrase")};
  }
  return {{}, Error::New("the key cannot be read: " + TakeOpenSslError())};
}

}  // namespace orbisk::tls
