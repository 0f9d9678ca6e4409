#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbisk::testing {

/// Certificates made with the `openssl` command into a folder of the test's own (no key material
/// is kept in the tree): a CA; a server certificate for 127.0.0.1 and localhost signed by it; a
/// client certificate signed by it; and a second CA with a client certificate of its own, which
/// the agent must refuse. Every key is P-256 ECDSA and unencrypted; certificates last two days.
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

  Pair Paths(const std::string& name) const {
    return {dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key"};
  }

  Pair MakeCa(const std::string& name, const std::string& common_name) {
    Pair p = Paths(name);
    Openssl(std::string("req -x509 ") + kNewKey + " -keyout " + p.key + " -out " + p.cert +
            " -days 2 -subj '/CN=" + common_name + "'" +
            " -addext basicConstraints=critical,CA:TRUE" +
            " -addext keyUsage=critical,keyCertSign,cRLSign");
    return p;
  }

  Pair Issue(const std::string& name, const Pair& issuer, const std::string& subject,
             const std::string& serial_hex, const std::vector<std::string>& extensions) {
    Pair p = Paths(name);
    std::string args = std::string("req -x509 -CA ") + issuer.cert + " -CAkey " + issuer.key + " " +
                       kNewKey + " -keyout " + p.key + " -out " + p.cert + " -days 2 -subj '" +
                       subject + "' -set_serial 0x" + serial_hex +
                       " -addext basicConstraints=critical,CA:FALSE";
    for (const std::string& extension : extensions) args += " -addext " + extension;
    Openssl(args);
    return p;
  }

  std::string dir_;
};

}  // namespace orbisk::testing
