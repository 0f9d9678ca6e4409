#include "tls/certificate_files.hpp"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "probes/common/files.hpp"

namespace orbisk::tls {
namespace {

struct FileText {
  std::string text;
  Error err;  // already in the one-line form
};

FileText ReadSetting(std::string_view setting, const std::string& path) {
  Result<std::string> file = probes::common::ReadFile(path);
  if (file.err) return {"", Error::New(std::string(setting) + ": " + file.err.message())};
  return {std::move(file.value), {}};
}

Error InFile(std::string_view setting, const std::string& path, const Error& err) {
  return Error::New(std::string(setting) + ": " + path + ": " + err.message());
}

// The subject's common name; the whole subject when it has none.
std::string SubjectText(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  char cn[256];
  int n = X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn);
  if (n >= 0) return "CN=" + std::string(cn, static_cast<std::size_t>(n));
  char* line = X509_NAME_oneline(subject, nullptr, 0);
  std::string text = line != nullptr && *line != '\0' ? line : "(no subject)";
  OPENSSL_free(line);
  return text;
}

// "2027-03-01 12:00:00 UTC"; empty when the time cannot be read.
std::string TimeText(const ASN1_TIME* time) {
  std::tm when{};
  if (ASN1_TIME_to_tm(time, &when) != 1) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
  return text;
}

std::string ExpiryText(X509* cert) {
  const std::string when = TimeText(X509_get0_notAfter(cert));
  return when.empty() ? "at an unreadable time" : when;
}

// A certificate outside its dates fails every client that checks them, and it would fail them
// without a word from the agent. Only the certificate itself counts: chains may carry an expired
// cross-signature that clients skip. A time that cannot be read compares as neither (0).
Error OutsideItsDates(X509* cert) {
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
    return Error::New("the certificate is not valid before " + TimeText(X509_get0_notBefore(cert)));
  }
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
    return Error::New("the certificate expired at " + TimeText(X509_get0_notAfter(cert)));
  }
  return {};
}

std::string ExpiryWarning(X509* cert, const std::string& path) {
  const auto window = std::chrono::duration_cast<std::chrono::seconds>(kExpiryWarningWindow);
  std::time_t soon = std::time(nullptr) + window.count();
  if (X509_cmp_time(X509_get0_notAfter(cert), &soon) >= 0) return "";
  return "warning: tls_cert " + path + " expires within " + std::to_string(window.count() / 86400) +
         " days, at " + TimeText(X509_get0_notAfter(cert)) + "; renew it\n";
}

// Anyone who can read the key can pose as this agent. A group that is the agent's own is no
// wider than the agent: a Kubernetes Secret mounted for a non-root agent reaches it only so
// (the kubelet makes it group-readable for fsGroup).
std::string KeyModeWarning(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  const bool others = (st.st_mode & S_IROTH) != 0;
  const bool group = (st.st_mode & S_IRGRP) != 0 && st.st_gid != ::getegid();
  if (!others && !group) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "warning: tls_key " + path + " can be read by group or others (mode " + mode +
         "); chmod 600 it\n";
}

std::string Sha256(std::string_view a, std::string_view b, std::string_view c) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  for (std::string_view part : {a, b, c}) {
    // Each part's length goes first, so moving bytes between files changes the digest.
    const std::uint64_t size = part.size();
    ok = ok && EVP_DigestUpdate(ctx, &size, sizeof size) == 1 &&
         EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(ctx, md, &length) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<char*>(md), length) : std::string();
}

}  // namespace

Result<LoadedTls> LoadTls(const TlsPaths& paths) {
  FileText cert_file = ReadSetting("tls_cert", paths.cert);
  if (cert_file.err) return {{}, cert_file.err};
  FileText key_file = ReadSetting("tls_key", paths.key);
  if (key_file.err) return {{}, key_file.err};
  FileText ca_file;
  if (!paths.client_ca.empty()) {
    ca_file = ReadSetting("tls_client_ca", paths.client_ca);
    if (ca_file.err) return {{}, ca_file.err};
  }

  ServerCredentials credentials;
  auto chain = ParseCertificates(cert_file.text);
  if (chain.err) return {{}, InFile("tls_cert", paths.cert, chain.err)};
  credentials.chain = std::move(chain.value);
  auto key = ParsePrivateKey(key_file.text);
  if (key.err) return {{}, InFile("tls_key", paths.key, key.err)};
  credentials.key = std::move(key.value);
  if (!paths.client_ca.empty()) {
    auto cas = ParseCertificates(ca_file.text);
    if (cas.err) return {{}, InFile("tls_client_ca", paths.client_ca, cas.err)};
    credentials.client_cas = std::move(cas.value);
  }

  Part blamed = Part::kCertificate;
  auto context = MakeServerContext(credentials, blamed);
  if (context.err) {
    if (context.err.message() == kKeyMismatch) {
      return {
          {},
          Error::New("tls_key: " + paths.key + ": " + context.err.message() + " in " + paths.cert)};
    }
    switch (blamed) {
      case Part::kKey:
        return {{}, InFile("tls_key", paths.key, context.err)};
      case Part::kClientCa:
        return {{}, InFile("tls_client_ca", paths.client_ca, context.err)};
      case Part::kCertificate:
        break;
    }
    return {{}, InFile("tls_cert", paths.cert, context.err)};
  }

  X509* leaf = credentials.chain.front().get();
  if (Error dates = OutsideItsDates(leaf)) return {{}, InFile("tls_cert", paths.cert, dates)};

  LoadedTls loaded;
  loaded.context = std::move(context.value);
  loaded.certificate_line =
      "TLS: certificate " + SubjectText(leaf) + ", expires " + ExpiryText(leaf) +
      (paths.client_ca.empty() ? "" : ", client certificates required") + "\n";
  loaded.key_mode_warning = KeyModeWarning(paths.key);
  loaded.expiry_warning = ExpiryWarning(leaf, paths.cert);
  loaded.digest = Sha256(cert_file.text, key_file.text, ca_file.text);
  return {std::move(loaded), {}};
}

}  // namespace orbisk::tls
