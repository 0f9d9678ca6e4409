#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbisk::testing {

/// Certificates made with the `openssl` command into a folder of the test's own (no key material
/// is kept in the tree): a CA; a server certificate for 127.0.0.1 and localhost signed by it; a
/// client certificate signed by it; and a second CA with a client certificate of its own, which
/// the agent must refuse. Every key is P-256 ECDSA and unencrypted; certificates last 30 days,
/// past the time before expiry at which the agent warns, unless a test asks for other dates.
class TestPki {
 public:
  struct Pair {
    std::string cert;
    std::string key;
  };

  /// Makes everything in `dir`, which must exist. Throws when the command fails.
  explicit TestPki(std::string dir) : dir_(std::move(dir)) {
    ca = MakeCa("ca", "orbisk test CA");
    server = IssueServer("server", "1001");
    client = Issue("client", ca, "/CN=fleet client", "1002", {"extendedKeyUsage=clientAuth"});
    other_ca = MakeCa("other-ca", "some other CA");
    other_client =
        Issue("other-client", other_ca, "/CN=stranger", "2001", {"extendedKeyUsage=clientAuth"});
  }

  /// A further server certificate from the same CA, as `name`.crt and `name`.key, with the serial
  /// number given in hexadecimal (as openssl prints it, e.g. "1A2B").
  Pair IssueServer(const std::string& name, const std::string& serial_hex) {
    return Issue(name, ca, "/CN=localhost", serial_hex,
                 {"subjectAltName=IP:127.0.0.1,DNS:localhost", "extendedKeyUsage=serverAuth"});
  }

  /// A further server certificate from the same CA whose subjectAltName is `alt_names` alone
  /// ("DNS:receiver.test"): a server that 127.0.0.1 and localhost do not name.
  Pair IssueServerNamed(const std::string& name, const std::string& serial_hex,
                        const std::string& alt_names) {
    return Issue(name, ca, "/CN=server", serial_hex,
                 {"subjectAltName=" + alt_names, "extendedKeyUsage=serverAuth"});
  }

  /// A further server certificate from the same CA valid from `not_before` to `not_after` (either
  /// may lie in the past or the future), signed with `openssl ca`, which alone takes both dates.
  Pair IssueServerBetween(const std::string& name, const std::string& serial_hex,
                          std::time_t not_before, std::time_t not_after) {
    Pair p = Paths(name);
    const std::string request = dir_ + "/" + name + ".csr";
    Openssl(std::string("req -new ") + kNewKey + " -keyout " + p.key + " -out " + request +
            " -subj /CN=localhost");
    const std::string base = dir_ + "/" + name + "-ca";
    std::ofstream(base + ".index", std::ios::trunc).flush();
    std::ofstream(base + ".serial", std::ios::trunc) << serial_hex << "\n";
    std::ofstream(base + ".ext", std::ios::trunc)
        << "basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
           "extendedKeyUsage=serverAuth\n";
    std::ofstream(base + ".cnf", std::ios::trunc)
        << "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = " << base
        << ".index\nnew_certs_dir = " << dir_ << "\nserial = " << base
        << ".serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
           "[any]\ncommonName = supplied\n";
    Openssl("ca -batch -notext -config " + base + ".cnf -cert " + ca.cert + " -keyfile " + ca.key +
            " -in " + request + " -out " + p.cert + " -extfile " + base + ".ext -startdate " +
            GeneralizedTime(not_before) + " -enddate " + GeneralizedTime(not_after));
    return p;
  }

  /// The serial number of a certificate file in upper-case hexadecimal, as openssl prints it.
  static std::string SerialOf(const std::string& cert_path) {
    std::string out = Openssl("x509 -noout -serial -in " + cert_path);
    // "serial=1001\n"
    std::size_t eq = out.find('=');
    std::size_t end = out.find('\n', eq);
    return eq == std::string::npos ? "" : out.substr(eq + 1, end - eq - 1);
  }

  /// Runs `openssl <args>` and returns its standard output; throws with its output on failure.
  static std::string Openssl(const std::string& args) {
    char log_template[] = "/tmp/orbisk-openssl-XXXXXX";
    int fd = ::mkstemp(log_template);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    const std::string log = log_template;
    const std::string command = "openssl " + args + " >" + log + " 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(log.c_str());
    if (status != 0) throw std::runtime_error(command + " failed:\n" + text.str());
    return text.str();
  }

  Pair ca;
  Pair server;
  Pair client;
  Pair other_ca;
  Pair other_client;

 private:
  static constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

  // "20270101120000Z", as openssl ca takes dates.
  static std::string GeneralizedTime(std::time_t when) {
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[20];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
    return text;
  }

  Pair Paths(const std::string& name) const {
    return {dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key"};
  }

  Pair MakeCa(const std::string& name, const std::string& common_name) {
    Pair p = Paths(name);
    Openssl(std::string("req -x509 ") + kNewKey + " -keyout " + p.key + " -out " + p.cert +
            " -days 30 -subj '/CN=" + common_name + "'" +
            " -addext basicConstraints=critical,CA:TRUE" +
            " -addext keyUsage=critical,keyCertSign,cRLSign");
    return p;
  }

  Pair Issue(const std::string& name, const Pair& issuer, const std::string& subject,
             const std::string& serial_hex, const std::vector<std::string>& extensions) {
    Pair p = Paths(name);
    std::string args = std::string("req -x509 -CA ") + issuer.cert + " -CAkey " + issuer.key + " " +
                       kNewKey + " -keyout " + p.key + " -out " + p.cert + " -days 30 -subj '" +
                       subject + "' -set_serial 0x" + serial_hex +
                       " -addext basicConstraints=critical,CA:FALSE";
    for (const std::string& extension : extensions) args += " -addext " + extension;
    Openssl(args);
    return p;
  }

  std::string dir_;
};

}  // namespace orbisk::testing
