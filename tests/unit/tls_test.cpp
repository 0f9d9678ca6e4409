#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_fd.hpp"
#include "support/pki_suite.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"
#include "support/test_pki.hpp"
#include "tls/certificate_files.hpp"
#include "tls/file_identity.hpp"
#include "tls/reloader.hpp"

namespace orbisk::tls {
namespace {

using testing::ReadWholeFile;
using testing::TempTree;
using testing::TestPki;
using namespace std::chrono_literals;

// One set of certificates for the whole file.
class Tls : public testing::PkiSuite {};

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// "2027-03-01 12:00:00 UTC", as the agent prints certificate dates.
std::string UtcText(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

constexpr std::time_t kDay = 24 * 60 * 60;

std::string SerialIn(SSL_CTX* ctx) {
  X509* cert = SSL_CTX_get0_certificate(ctx);
  if (cert == nullptr) return "";
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

// Takes every descriptor this process may still open, as a busy agent can run out of them, and
// gives them back when it goes.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~NoDescriptorsLeft() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// A reloader over copies of the server pair in a folder of the test's own, the key mode 0600.
struct ReloaderFixture {
  TempTree t;
  std::string cert;
  std::string key;
  std::unique_ptr<CertificateReloader> reloader;

  explicit ReloaderFixture(const TestPki& pki) {
    cert = t.Write("tls.crt", ReadWholeFile(pki.server.cert));
    key = t.Write("tls.key", ReadWholeFile(pki.server.key));
    ::chmod(key.c_str(), 0600);
    TlsPaths paths{cert, key, ""};
    Result<LoadedTls> first = LoadTls(paths);
    if (first.err) throw std::runtime_error(first.err.message());
    reloader = std::make_unique<CertificateReloader>(paths, std::move(first.value));
  }
  void Renew(const TestPki::Pair& pair) {
    t.Replace("tls.crt", ReadWholeFile(pair.cert));
    t.Replace("tls.key", ReadWholeFile(pair.key));
    ::chmod(key.c_str(), 0600);
  }
};

TEST_F(Tls, LoadsThePairAndDescribesIt) {
  Result<LoadedTls> loaded = LoadTls({pki_->server.cert, pki_->server.key, ""});
  ASSERT_FALSE(loaded.err) << loaded.err.message();
  ASSERT_TRUE(loaded.value.context);
  EXPECT_EQ(SerialIn(loaded.value.context.get()), "1001");
  EXPECT_TRUE(std::regex_match(
      loaded.value.certificate_line,
      std::regex(R"(TLS: certificate CN=localhost, expires \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n)")))
      << loaded.value.certificate_line;
  EXPECT_EQ(loaded.value.digest.size(), 32u);

  Result<LoadedTls> mutual = LoadTls({pki_->server.cert, pki_->server.key, pki_->ca.cert});
  ASSERT_FALSE(mutual.err) << mutual.err.message();
  EXPECT_NE(mutual.value.certificate_line.find(", client certificates required\n"),
            std::string::npos);
  EXPECT_EQ(SSL_CTX_get_verify_mode(mutual.value.context.get()),
            SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
  EXPECT_EQ(SSL_CTX_get_verify_mode(loaded.value.context.get()), SSL_VERIFY_NONE);
}

TEST_F(Tls, ThePolicyAllowsOnlyModernForwardSecretSuites) {
  Result<LoadedTls> loaded = LoadTls({pki_->server.cert, pki_->server.key, ""});
  ASSERT_FALSE(loaded.err);
  SSL_CTX* ctx = loaded.value.context.get();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
  const std::uint64_t options = SSL_CTX_get_options(ctx);
  for (std::uint64_t wanted : {SSL_OP_CIPHER_SERVER_PREFERENCE, SSL_OP_NO_COMPRESSION,
                               SSL_OP_NO_RENEGOTIATION, SSL_OP_NO_TICKET}) {
    EXPECT_EQ(options & wanted, wanted) << std::hex << wanted;
  }
  EXPECT_EQ(SSL_CTX_get_num_tickets(ctx), 0u);
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    const std::string name = SSL_CIPHER_get_name(cipher);
    SCOPED_TRACE(name);
    const bool tls13 = name.rfind("TLS_", 0) == 0;
    EXPECT_TRUE(tls13 || name.rfind("ECDHE-", 0) == 0);
    EXPECT_TRUE(SSL_CIPHER_is_aead(cipher));
    EXPECT_TRUE(name.find("GCM") != std::string::npos ||
                name.find("CHACHA20") != std::string::npos);
  }
}

TEST_F(Tls, EachFaultNamesTheSettingTheFileAndTheReason) {
  const std::string dir = tree_->Mkdir("faults");
  const std::string missing = dir + "/missing.pem";
  const std::string garbage = tree_->Write("faults/garbage.pem", "not a certificate\n");
  const std::string cert_text = ReadWholeFile(pki_->server.cert);
  const std::string damaged = tree_->Write(
      "faults/damaged.crt",
      "-----BEGIN CERTIFICATE-----\nMIIB!!!not base64!!!\n-----END CERTIFICATE-----\n");
  // The server certificate, then a second one cut short.
  const std::string cut_chain =
      tree_->Write("faults/cut.crt", cert_text + cert_text.substr(0, cert_text.size() / 2));
  const std::string damaged_key = tree_->Write(
      "faults/damaged.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const std::string encrypted = dir + "/encrypted.key";
  TestPki::Openssl("pkey -in " + pki_->server.key + " -aes256 -passout pass:x -out " + encrypted);

  const TlsPaths good{pki_->server.cert, pki_->server.key, ""};
  const struct {
    const char* name;
    TlsPaths paths;
    std::string error;
  } cases[] = {
      {"missing certificate",
       {missing, good.key, ""},
       "tls_cert: open " + missing + ": no such file or directory"},
      {"missing key",
       {good.cert, missing, ""},
       "tls_key: open " + missing + ": no such file or directory"},
      {"missing client CAs",
       {good.cert, good.key, missing},
       "tls_client_ca: open " + missing + ": no such file or directory"},
      {"a directory", {dir, good.key, ""}, "tls_cert: read " + dir + ": is a directory"},
      {"not PEM",
       {garbage, good.key, ""},
       "tls_cert: " + garbage + ": no PEM certificate in the file"},
      {"a key as the certificate",
       {good.key, good.key, ""},
       "tls_cert: " + good.key + ": no PEM certificate in the file"},
      {"bad base64",
       {damaged, good.key, ""},
       "tls_cert: " + damaged + ": certificate 1 cannot be read: bad base64 decode"},
      {"chain cut short",
       {cut_chain, good.key, ""},
       "tls_cert: " + cut_chain + ": certificate 2 cannot be read: bad end line"},
      {"a certificate as the key",
       {good.cert, good.cert, ""},
       "tls_key: " + good.cert + ": no PEM private key in the file"},
      {"garbage as the key",
       {good.cert, garbage, ""},
       "tls_key: " + garbage + ": no PEM private key in the file"},
      {"damaged key",
       {good.cert, damaged_key, ""},
       "tls_key: " + damaged_key + ": the key cannot be read: unsupported"},
      {"encrypted key",
       {good.cert, encrypted, ""},
       "tls_key: " + encrypted + ": the key is encrypted; give it without a passphrase"},
      {"key of another certificate",
       {good.cert, pki_->client.key, ""},
       "tls_key: " + pki_->client.key + ": the key does not match the certificate in " + good.cert},
      {"client CAs not PEM",
       {good.cert, good.key, garbage},
       "tls_client_ca: " + garbage + ": no PEM certificate in the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LoadedTls> loaded = LoadTls(c.paths);
    EXPECT_EQ(loaded.err.message(), c.error);
    EXPECT_FALSE(loaded.value.context);
  }
}

TEST_F(Tls, WarnsWhenOthersCanReadTheKey) {
  const std::string key = tree_->Write("modes/tls.key", ReadWholeFile(pki_->server.key));
  // A group that is not the agent's; nobody's group where the system has one.
  const gid_t own = ::getegid();
  const gid_t other = own == 65534 ? 0 : 65534;
  const struct {
    mode_t mode;
    gid_t group;
    std::string warning;
  } cases[] = {
      {0600, other, ""},
      {0400, other, ""},
      {0640, own, ""},  // the agent's own group, as a Secret mounted with fsGroup gives
      {0640, other,
       "warning: tls_key " + key + " can be read by group or others (mode 0640); chmod 600 it\n"},
      {0604, own,
       "warning: tls_key " + key + " can be read by group or others (mode 0604); chmod 600 it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    if (::chown(key.c_str(), static_cast<uid_t>(-1), c.group) != 0) {
      ADD_FAILURE() << "cannot give the key file group " << c.group << " (not run as root?)";
      continue;
    }
    ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
    Result<LoadedTls> loaded = LoadTls({pki_->server.cert, key, ""});
    ASSERT_FALSE(loaded.err);
    EXPECT_EQ(loaded.value.key_mode_warning, c.warning);
  }
}

// The ways a certificate is renewed in place, each seen as a change; nothing changed, none.
TEST_F(Tls, FileIdentityChangesWithEveryWayOfRenewal) {
  TempTree t;
  // Plain files.
  t.Write("plain.crt", "one");
  // certbot: live/ holds links into archive/, moved to the next numbered file.
  t.Write("archive/cert1.pem", "one");
  t.Write("archive/cert2.pem", "two");
  t.Symlink("../archive/cert1.pem", "live/cert.pem");
  // A Kubernetes Secret volume: tls.crt -> ..data/tls.crt, ..data -> a dated folder.
  t.Write("secret/..2026_01_01/tls.crt", "one");
  t.Write("secret/..2026_02_01/tls.crt", "two");
  t.Symlink("..2026_01_01", "secret/..data");
  t.Symlink("..data/tls.crt", "secret/tls.crt");

  const std::vector<std::string> files{t.path("plain.crt"), t.path("live/cert.pem"),
                                       t.path("secret/tls.crt")};
  FileIdentity before = FileIdentity::Of(files);
  EXPECT_EQ(FileIdentity::Of(files), before);

  const struct {
    const char* name;
    std::function<void()> renew;
  } renewals[] = {
      {"atomic rename", [&] { t.Replace("plain.crt", "two"); }},
      {"written in place, same size",
       [&] {
         std::this_thread::sleep_for(10ms);  // a later modification time
         std::ofstream(t.path("plain.crt"), std::ios::trunc) << "owt";
       }},
      {"certbot link moved",
       [&] {
         std::filesystem::remove(t.path("live/cert.pem"));
         t.Symlink("../archive/cert2.pem", "live/cert.pem");
       }},
      {"Secret folder swapped",
       [&] {
         t.Symlink("..2026_02_01", "secret/..data_tmp");
         std::filesystem::rename(t.path("secret/..data_tmp"), t.path("secret/..data"));
       }},
      {"file removed", [&] { std::filesystem::remove(t.path("plain.crt")); }},
  };
  for (const auto& r : renewals) {
    SCOPED_TRACE(r.name);
    r.renew();
    FileIdentity after = FileIdentity::Of(files);
    EXPECT_FALSE(after == before);
    before = after;
  }
}

TEST_F(Tls, ReloadTakesANewPairAndKeepsTheOldOnFailure) {
  TempTree t;
  const std::string cert = t.Write("tls.crt", ReadWholeFile(pki_->server.cert));
  const std::string key = t.Write("tls.key", ReadWholeFile(pki_->server.key));
  ::chmod(key.c_str(), 0600);
  TlsPaths paths{cert, key, ""};
  Result<LoadedTls> first = LoadTls(paths);
  ASSERT_FALSE(first.err);
  CertificateReloader reloader(paths, std::move(first.value));
  std::shared_ptr<SSL_CTX> original = reloader.Current();
  EXPECT_EQ(SerialIn(original.get()), "1001");

  {
    // Nothing changed: the look finds nothing to do.
    testing::CaptureFd out(1), err(2);
    reloader.ReloadIfChanged();
    EXPECT_EQ(reloader.Current(), original);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "");
  }
  {
    // Put in place again with the same content: a new identity, but no new context.
    testing::CaptureFd out(1), err(2);
    t.Replace("tls.crt", ReadWholeFile(pki_->server.cert));
    reloader.ReloadIfChanged();
    EXPECT_EQ(reloader.Current(), original);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "");
  }

  TestPki::Pair renewed = pki_->IssueServer("renewed", "1A01");
  {
    // A half-done renewal: the certificate is new, the key still old. Once, not at every look.
    testing::CaptureFd out(1), err(2);
    t.Replace("tls.crt", ReadWholeFile(renewed.cert));
    reloader.ReloadIfChanged();
    reloader.ReloadIfChanged();
    EXPECT_EQ(reloader.Current(), original);
    EXPECT_EQ(out.Text(), "");
    const std::string text = err.Text();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TLS reload failed, the certificate in )"
                         R"(use stays: tls_key: .* does not match the certificate in .*\n)")))
        << text;
  }
  {
    // The key follows: the new pair takes over, and its line is printed.
    testing::CaptureFd out(1), err(2);
    t.Replace("tls.key", ReadWholeFile(renewed.key));
    ::chmod(key.c_str(), 0600);
    reloader.ReloadIfChanged();
    EXPECT_EQ(SerialIn(reloader.Current().get()), "1A01");
    EXPECT_EQ(out.Text().rfind("TLS: certificate CN=localhost, expires ", 0), 0u);
    EXPECT_EQ(err.Text(), "");
  }
  // The old context lives on for whoever still holds it: open connections are not cut.
  EXPECT_EQ(SerialIn(original.get()), "1001");

  {
    // SIGHUP with a broken file keeps the pair in use.
    testing::CaptureFd out(1), err(2);
    std::shared_ptr<SSL_CTX> in_use = reloader.Current();
    t.Replace("tls.key", "garbage\n");
    reloader.Reload();
    EXPECT_EQ(reloader.Current(), in_use);
    EXPECT_EQ(out.Text(), "");
    EXPECT_NE(err.Text().find("tls_key: " + key + ": no PEM private key in the file\n"),
              std::string::npos);
  }
}

// A look whose read fails once (descriptors ran out) does not lose the renewal: the next look
// reads the files again and takes them.
TEST_F(Tls, ARenewalWhoseReadFailedIsTakenAtTheNextLook) {
  ReloaderFixture f(*pki_);
  f.Renew(pki_->IssueServer("retried", "1B01"));
  testing::CaptureFd out(1), err(2);
  {
    NoDescriptorsLeft exhausted;
    f.reloader->ReloadIfChanged();
    f.reloader->ReloadIfChanged();
  }
  EXPECT_EQ(SerialIn(f.reloader->Current().get()), "1001");
  f.reloader->ReloadIfChanged();
  EXPECT_EQ(SerialIn(f.reloader->Current().get()), "1B01");
  const std::string printed = out.Text();
  const std::string text = err.Text();
  EXPECT_EQ(printed.rfind("TLS: certificate CN=localhost, expires ", 0), 0u) << printed;
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TLS reload failed, the certificate in )"
                       R"(use stays: tls_cert: open )" +
                       f.cert + ": too many open files\n")))
      << text;
}

// While the files cannot serve, each look tries them again; a failure is printed when its
// reason differs from the last one printed, and a reload that works ends the series.
TEST_F(Tls, AFailureIsPrintedOncePerReason) {
  ReloaderFixture f(*pki_);
  TestPki::Pair renewed = pki_->IssueServer("reasons", "1B02");
  const auto key_file = [&](const std::string& text) {
    f.t.Replace("tls.key", text);
    ::chmod(f.key.c_str(), 0600);
  };
  const std::string mismatch =
      "tls_key: " + f.key + ": the key does not match the certificate in " + f.cert;
  const std::string garbage = "tls_key: " + f.key + ": no PEM private key in the file";
  const struct {
    const char* name;
    std::function<void()> change;
    std::string printed;  // empty: nothing
  } steps[] = {
      {"a new certificate, the old key",
       [&] { f.t.Replace("tls.crt", ReadWholeFile(renewed.cert)); }, mismatch},
      {"nothing changed since", [] {}, ""},
      {"the key put in place again, the same reason",
       [&] { key_file(ReadWholeFile(pki_->server.key)); }, ""},
      {"another reason", [&] { key_file("garbage\n"); }, garbage},
      {"the first reason again", [&] { key_file(ReadWholeFile(pki_->server.key)); }, mismatch},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    testing::CaptureFd err(2);
    step.change();
    f.reloader->ReloadIfChanged();
    f.reloader->ReloadIfChanged();
    const std::string text = err.Text();
    if (step.printed.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(
          text.find(" TLS reload failed, the certificate in use stays: " + step.printed + "\n"),
          std::string::npos)
          << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    EXPECT_EQ(SerialIn(f.reloader->Current().get()), "1001");
  }
  // The finished pair ends the series: the same fault later is news again.
  testing::CaptureFd out(1), err(2);
  key_file(ReadWholeFile(renewed.key));
  f.reloader->ReloadIfChanged();
  EXPECT_EQ(SerialIn(f.reloader->Current().get()), "1B02");
  f.t.Replace("tls.crt", ReadWholeFile(pki_->server.cert));
  f.reloader->ReloadIfChanged();
  const std::string printed = out.Text() + err.Text();
  EXPECT_EQ(Count(printed, "TLS: certificate CN=localhost"), 1u) << printed;
  EXPECT_EQ(Count(printed, " TLS reload failed"), 1u) << printed;
}

// A key file opened to others is warned of at the next look, as at start-up and on SIGHUP,
// though its content did not change; once per change of its mode, not at every look.
TEST_F(Tls, AKeyOpenedToOthersIsWarnedOfAtTheNextLook) {
  ReloaderFixture f(*pki_);
  const std::string warning =
      "warning: tls_key " + f.key + " can be read by group or others (mode ";
  const struct {
    mode_t mode;
    std::string printed;
  } steps[] = {
      {0644, warning + "0644); chmod 600 it\n"}, {0644, ""},  // the same mode set again
      {0604, warning + "0604); chmod 600 it\n"}, {0600, ""},
      {0644, warning + "0644); chmod 600 it\n"},
  };
  std::shared_ptr<SSL_CTX> in_use = f.reloader->Current();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.mode);
    testing::CaptureFd out(1), err(2);
    std::this_thread::sleep_for(10ms);  // a later change time
    ASSERT_EQ(::chmod(f.key.c_str(), step.mode), 0);
    f.reloader->ReloadIfChanged();
    f.reloader->ReloadIfChanged();
    const std::string printed_out = out.Text();
    const std::string printed_err = err.Text();
    EXPECT_EQ(printed_err, step.printed);
    EXPECT_EQ(printed_out, "");
    EXPECT_EQ(f.reloader->Current(), in_use);
  }
}

// Refused as a key of another certificate is: clients would fail without a word from the agent.
// Close to its end it serves, with a warning.
TEST_F(Tls, ACertificateIsJudgedByItsDates) {
  const std::time_t now = std::time(nullptr);
  const struct {
    const char* name;
    std::time_t not_before, not_after;
    std::string error;    // empty: served
    std::string warning;  // with the path before it
  } cases[] = {
      {"expired", now - 30 * kDay, now - kDay, "the certificate expired at " + UtcText(now - kDay),
       ""},
      {"expired a minute ago", now - 30 * kDay, now - 60,
       "the certificate expired at " + UtcText(now - 60), ""},
      {"not yet valid", now + kDay, now + 60 * kDay,
       "the certificate is not valid before " + UtcText(now + kDay), ""},
      {"ends in three days", now - kDay, now + 3 * kDay, "",
       " expires within 14 days, at " + UtcText(now + 3 * kDay) + "; renew it\n"},
      {"ends in a little less than 14 days", now - kDay, now + 14 * kDay - 600, "",
       " expires within 14 days, at " + UtcText(now + 14 * kDay - 600) + "; renew it\n"},
      {"ends in 15 days", now - kDay, now + 15 * kDay, "", ""},
  };
  int serial = 0x1C01;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", serial++);
    TestPki::Pair pair = pki_->IssueServerBetween(hex, hex, c.not_before, c.not_after);
    Result<LoadedTls> loaded = LoadTls({pair.cert, pair.key, ""});
    if (!c.error.empty()) {
      EXPECT_EQ(loaded.err.message(), "tls_cert: " + pair.cert + ": " + c.error);
      EXPECT_FALSE(loaded.value.context);
      continue;
    }
    ASSERT_FALSE(loaded.err) << loaded.err.message();
    EXPECT_EQ(SerialIn(loaded.value.context.get()), hex);
    EXPECT_EQ(loaded.value.expiry_warning,
              c.warning.empty() ? "" : "warning: tls_cert " + pair.cert + c.warning);
  }
  // The test CA's own certificates last 30 days: no warning.
  Result<LoadedTls> loaded = LoadTls({pki_->server.cert, pki_->server.key, ""});
  ASSERT_FALSE(loaded.err);
  EXPECT_EQ(loaded.value.expiry_warning, "");
}

// On reload an expired pair is not taken, and said so once; a pair near its end is taken, with
// its warning at each reload.
TEST_F(Tls, AReloadJudgesTheNewPairByItsDates) {
  ReloaderFixture f(*pki_);
  const std::time_t now = std::time(nullptr);
  TestPki::Pair expired = pki_->IssueServerBetween("expired", "1D01", now - 30 * kDay, now - kDay);
  TestPki::Pair ending = pki_->IssueServerBetween("ending", "1D02", now - kDay, now + 2 * kDay);
  {
    testing::CaptureFd out(1), err(2);
    f.Renew(expired);
    f.reloader->ReloadIfChanged();
    f.reloader->ReloadIfChanged();
    EXPECT_EQ(SerialIn(f.reloader->Current().get()), "1001");
    const std::string printed = out.Text();
    const std::string text = err.Text();
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TLS reload failed, the certificate in )"
                         R"(use stays: tls_cert: )" +
                         f.cert + ": the certificate expired at " + UtcText(now - kDay) + "\n")))
        << text;
  }
  const std::string warning = "warning: tls_cert " + f.cert + " expires within 14 days, at " +
                              UtcText(now + 2 * kDay) + "; renew it\n";
  for (const char* how : {"file check", "SIGHUP"}) {
    SCOPED_TRACE(how);
    testing::CaptureFd out(1), err(2);
    if (std::string(how) == "SIGHUP") {
      f.reloader->Reload();
    } else {
      f.Renew(ending);
      f.reloader->ReloadIfChanged();
      f.reloader->ReloadIfChanged();
    }
    EXPECT_EQ(SerialIn(f.reloader->Current().get()), "1D02");
    const std::string printed = out.Text();
    const std::string text = err.Text();
    EXPECT_EQ(printed.rfind("TLS: certificate CN=localhost, expires ", 0), 0u) << printed;
    EXPECT_EQ(text, warning);
  }
}

}  // namespace
}  // namespace orbisk::tls
