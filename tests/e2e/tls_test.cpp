// HTTPS with the certificate the operator gives: real clients (curl, Python's ssl module,
// openssl s_client, and an OpenSSL client of the test's own) against the real binary, with
// certificates made by the openssl command for each run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "e2e/support/descriptor_limit.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/tls_client.hpp"
#include "support/pki_suite.hpp"
#include "support/read_file.hpp"
#include "support/temp_tree.hpp"
#include "support/test_pki.hpp"

namespace orbisk::e2e {
namespace {

using testing::ReadWholeFile;
using testing::TempTree;
using testing::TestPki;

constexpr const char* kKey = "tls-test-key";
constexpr const char* kPlainHttpBody = "400 Bad Request: this is an HTTPS server; use https://";
// The tests that wait for the look at the files shorten its interval from 5 s to this.
constexpr auto kFileCheckInterval = 200ms;
const std::map<std::string, std::string> kShortFileCheck = {
    {"ORBISK_CERTIFICATE_CHECK_MS", std::to_string(kFileCheckInterval.count())}};
constexpr std::time_t kDay = 24 * 60 * 60;
// For the tests that ask for status documents without reading their figures.
const std::map<std::string, std::string> kShortWindow = {
    {"ORBISK_STATUS_WINDOW_MS", kShortStatusWindowMs}};

// "2027-03-01 12:00:00 UTC", as the agent prints certificate dates.
std::string UtcText(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

class Tls : public testing::PkiSuite {
 protected:
  // A configuration file in this test's own folder.
  std::string Config(const std::string& cert, const std::string& key,
                     const std::string& client_ca = "", const std::string& name = "orbisk.yaml") {
    std::string text =
        std::string("key: ") + kKey + "\ntls_cert: " + cert + "\ntls_key: " + key + "\n";
    if (!client_ca.empty()) text += "tls_client_ca: " + client_ca + "\n";
    return dir_.Write(name, text);
  }

  std::unique_ptr<Agent> StartTls(const std::string& config,
                                  const std::map<std::string, std::string>& env = {},
                                  const Launch& launch = {}) {
    auto agent = Agent::StartOnFreePort({"-c", config}, env, launch);
    // Waits for the certificate line, so callers may examine the start-up output at once. It is an
    // EXPECT because ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(agent->WaitForStdout("TLS: certificate ")) << agent->Stdout() << agent->Stderr();
    return agent;
  }

  // curl over HTTPS, trusting the test CA; stdout ends with a line "<status>".
  static RunResult Curl(int port, const std::string& target, std::vector<std::string> extra = {}) {
    // curl takes seconds while the scaled limit counts milliseconds: unscaled, 20000 / 1000 gives
    // 20. That is below the 30 s given to RunProgram, so a stuck transfer normally ends with
    // curl's own error text. The status goes on a line of its own through -w, and reads 000 when
    // no response came.
    std::vector<std::string> args{"-sS",
                                  "--max-time",
                                  std::to_string(Scaled(20s).count() / 1000),
                                  "--cacert",
                                  pki_->ca.cert,
                                  "-w",
                                  "\n%{http_code}",
                                  "https://127.0.0.1:" + std::to_string(port) + target};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram("curl", args, "/dev/null", Scaled(30s));
  }

  // Opens a new connection for each question, because a connection keeps the certificate of its
  // own handshake and could not show a reload. A failed handshake marks the test as failed and
  // yields an empty serial.
  static std::string ServedSerial(int port) {
    TlsConnection conn(port, {pki_->ca.cert});
    EXPECT_TRUE(conn.connected()) << conn.error();
    return conn.PeerSerial();
  }

  TempTree dir_;
};

TEST_F(Tls, CurlAndPythonGetTheStatusDocument) {
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key), kShortWindow,
                        Launch::Binary(TimeoutsAgentBinary()));
  const std::regex startup(
      "Api port: " + std::to_string(agent->port()) +
      "\nApi key: \\*\\*\\*\\*\\*\\*\n"
      R"(TLS: certificate CN=localhost, expires \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n)");
  EXPECT_TRUE(std::regex_match(agent->Stdout(), startup)) << agent->Stdout();

  RunResult curl = Curl(agent->port(), "/stat", {"-H", std::string("Key: ") + kKey});
  EXPECT_EQ(curl.status, 0) << curl.err;
  EXPECT_EQ(curl.out.rfind("{\"data\":{\"cpu\":", 0), 0u) << curl.out.substr(0, 200);
  EXPECT_NE(curl.out.find("\"success\":true}\n200"), std::string::npos);

  // Python verifies the chain and the name, by address and by DNS name; a name the certificate
  // does not carry is refused.
  const std::string script = R"(
import socket, ssl, sys
ca, port, host = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ctx = ssl.create_default_context(cafile=ca)
ctx.set_alpn_protocols(["http/1.1"])
# Always to 127.0.0.1; `host` is only the name the certificate is checked against.
with socket.create_connection(("127.0.0.1", port), timeout=60) as raw:
    try:
        with ctx.wrap_socket(raw, server_hostname=host) as tls:
            tls.sendall(b"GET /mtr?key=tls-test-key HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while chunk := tls.recv(65536):
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            print(head.split()[1].decode(), tls.selected_alpn_protocol(), body.decode())
    except ssl.SSLCertVerificationError as e:
        print("refused:", e.verify_message)
)";
  const struct {
    const char* host;
    std::string want;
  } hosts[] = {
      {"127.0.0.1", "200 http/1.1 {\"data\":{\"count\":5,"},
      {"localhost", "200 http/1.1 {\"data\":{\"count\":5,"},
      {"example.org", "refused: Hostname mismatch, certificate is not valid for 'example.org'."},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.host);
    RunResult py =
        RunProgram("python3", {"-c", script, pki_->ca.cert, std::to_string(agent->port()), h.host},
                   "/dev/null", Scaled(30s));
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out.rfind(h.want, 0), 0u) << py.out;
  }
  // The key file is the owner's alone: no warning, nothing on standard error.
  EXPECT_EQ(agent->Stderr(), "");
}

TEST_F(Tls, OnlyTls12And13WithForwardSecretSuites) {
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key));
  const std::string connect = "127.0.0.1:" + std::to_string(agent->port());
  // Each case narrows what the client offers, so the outcome shows the server's choice. For
  // refusals the alert text matters too: a client that failed for reasons of its own, before the
  // server answered, would also exit non-zero but would not print the expected alert.
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool succeeds;
    std::string shows;
  } cases[] = {
      {"TLS 1.3", {"-tls1_3"}, true, "Protocol version: TLSv1.3"},
      {"TLS 1.2", {"-tls1_2"}, true, "Ciphersuite: ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2, ChaCha20 first",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"},
       true,
       "Ciphersuite: ECDHE-ECDSA-CHACHA20-POLY1305"},
      // The client's older protocols, allowed on its side, are refused by the server.
      {"TLS 1.1", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false, "alert protocol version"},
      {"TLS 1.0", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, false, "alert protocol version"},
      // No forward secrecy, or no AEAD: no suite in common.
      {"RSA key exchange",
       {"-tls1_2", "-cipher", "AES128-GCM-SHA256"},
       false,
       "alert handshake failure"},
      {"CBC", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, false, "alert handshake failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"s_client",
                                  "-brief",
                                  "-connect",
                                  connect,
                                  "-CAfile",
                                  pki_->ca.cert,
                                  "-verify_return_error"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // With /dev/null as its input, s_client meets the end of input after the handshake and exits,
    // so its status tells whether the handshake succeeded.
    RunResult run = RunProgram("openssl", args, "/dev/null", Scaled(20s));
    EXPECT_EQ(run.status == 0, c.succeeds) << run.out << run.err;
    // The two streams are searched as one, so it does not matter to which of them openssl writes
    // its summary or the alert.
    EXPECT_NE((run.out + run.err).find(c.shows), std::string::npos) << run.out << run.err;
  }
  // Refused handshakes leave the agent serving.
  EXPECT_EQ(ServedSerial(agent->port()), "1001");
}

TEST_F(Tls, PlainHttpGetsA400AndAClose) {
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key));
  Connection plain(agent->port());
  ASSERT_TRUE(
      plain.Send(std::string("GET /stat HTTP/1.1\r\nHost: x\r\nKey: ") + kKey + "\r\n\r\n"));
  HttpResponse res = plain.ReadResponse(Scaled(10s));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Header("Connection"), "close");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.body, kPlainHttpBody);
  // The request did not ask for a close, and HTTP/1.1 would keep the connection open, so the end
  // seen here is the agent's doing.
  EXPECT_TRUE(plain.WaitClosed(Scaled(10s)));
  // Nothing was routed: no key-check line.
  EXPECT_EQ(agent->Stdout().find("密钥"), std::string::npos);
}

// A client that stalls inside the handshake is closed at the head time-out and holds nothing
// that others need meanwhile.
TEST_F(Tls, StalledHandshakesAreClosedAndBlockNoOne) {
  // A build of the agent whose head time-out the environment shortens from a minute: long
  // enough for the good client to be served while the stalled ones are still open.
  const auto head_timeout = std::min<std::chrono::milliseconds>(Scaled(500ms), 1500ms);
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key),
                        {{"ORBISK_HEAD_TIMEOUT_MS", std::to_string(head_timeout.count())}},
                        Launch::Binary(TimeoutsAgentBinary()));
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<Connection>(agent->port()));
    // The first bytes of a handshake record, and then nothing.
    ASSERT_TRUE(stalled.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
  }
  TlsConnection conn(agent->port(), {pki_->ca.cert});
  ASSERT_TRUE(conn.connected()) << conn.error();
  ASSERT_TRUE(conn.Send(std::string("GET /mtr?key=") + kKey + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(conn.ReadResponse().status, 200);
  for (auto& s : stalled) EXPECT_TRUE(s->WaitClosed(Scaled(10s)));
}

// A handshake has a deadline of its own, shorter than the head time-out: a stranger that stalls
// in it, or never starts it, is closed then. A client that completed it keeps the head time-out
// for its first request.
TEST_F(Tls, AHandshakeHasADeadlineOfItsOwn) {
  // Long enough for the good client's handshake (at most 1 s, for the slower sanitizer builds).
  const auto kHandshakeTimeout = std::min<std::chrono::milliseconds>(Scaled(500ms), 1000ms);
  const auto start = std::chrono::steady_clock::now();
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key),
                        {{"ORBISK_HANDSHAKE_TIMEOUT_MS", std::to_string(kHandshakeTimeout.count())},
                         {"ORBISK_HEAD_TIMEOUT_MS", "60000"}},
                        Launch::Binary(TimeoutsAgentBinary()));
  Connection silent(agent->port());
  Connection partial(agent->port());
  ASSERT_TRUE(partial.Send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
  TlsConnection good(agent->port(), {pki_->ca.cert});
  ASSERT_TRUE(good.connected()) << good.error();
  EXPECT_TRUE(silent.WaitClosed(Scaled(5s)));
  EXPECT_TRUE(partial.WaitClosed(Scaled(5s)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kHandshakeTimeout);
  // Past the handshake deadline, by half of it again.
  std::this_thread::sleep_until(start + kHandshakeTimeout * 3 / 2);
  ASSERT_TRUE(good.Send(std::string("GET /mtr?key=") + kKey + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(good.ReadResponse().status, 200);
  EXPECT_EQ(agent->Stderr(), "");
}

// Past the cap on handshakes in progress, the oldest one still in progress gives way to each
// newcomer, so a client that completes gets through; the cap reached is said once.
TEST_F(Tls, PastTheHandshakeCapTheOldestGivesWay) {
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key),
                        {{"ORBISK_MAX_HANDSHAKES", "3"}}, Launch::Binary(TimeoutsAgentBinary()));
  const pid_t pid = agent->pid();
  std::vector<std::unique_ptr<Connection>> stalled;
  for (std::size_t i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<Connection>(agent->port()));
    ASSERT_TRUE(stalled.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
    // Taken in, in this order: the listener and the stalled ones still open.
    ASSERT_TRUE(WaitFor([&] { return OpenSockets(pid) == 1 + std::min<std::size_t>(i + 1, 3); }))
        << OpenSockets(pid);
  }
  EXPECT_TRUE(stalled[0]->WaitClosed(Scaled(5s)));
  TlsConnection good(agent->port(), {pki_->ca.cert});
  ASSERT_TRUE(good.connected()) << good.error();
  ASSERT_TRUE(good.Send(std::string("GET /mtr?key=") + kKey + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(good.ReadResponse().status, 200);
  EXPECT_TRUE(stalled[1]->WaitClosed(Scaled(5s)));
  EXPECT_FALSE(stalled[2]->WaitClosed(200ms));
  EXPECT_FALSE(stalled[3]->WaitClosed(200ms));
  const std::string err = agent->Stderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TLS handshakes: 3 in progress, the most )"
                      R"(allowed; each new connection drops the oldest \(said at most once a )"
                      R"(minute\)\n)")))
      << err;
}

// Past the cap on open connections, a newcomer closes the connection that has waited longest for
// its client: here the one idle longest between requests.
TEST_F(Tls, PastTheConnectionCapTheLongestWaitingGivesWay) {
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key),
                        {{"ORBISK_MAX_CONNECTIONS", "3"}}, Launch::Binary(TimeoutsAgentBinary()));
  const std::string request = std::string("GET /mtr?key=") + kKey + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<TlsConnection>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(
        std::make_unique<TlsConnection>(agent->port(), TlsClientOptions{pki_->ca.cert}));
    ASSERT_TRUE(clients.back()->connected()) << i << ": " << clients.back()->error();
    ASSERT_TRUE(clients.back()->Send(request));
    ASSERT_EQ(clients.back()->ReadResponse().status, 200) << i;
  }
  // The first two gave way; the three others are kept alive. A request sent on a closed
  // connection must fail, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    clients[i]->Send(request);
    EXPECT_EQ(clients[i]->ReadResponse(Scaled(5s)).status, i < 2 ? 0 : 200);
  }
  const std::string err = agent->Stderr();
  EXPECT_TRUE(std::regex_match(
      err,
      std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d connections: 3 open, the most allowed; )"
                 R"(each new one closes the one that has waited longest for its client \(said )"
                 R"(at most once a minute\)\n)")))
      << err;
}

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::size_t StatusKiB(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0)
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

// Strangers that send a ClientHello and go quiet, 2,000 of them from the good client's own
// address: the oldest handshakes give way to new ones, so the agent's memory stays bounded,
// and a good client that connects meanwhile is served at once.
TEST_F(Tls, AFloodOfStalledHandshakesHoldsLittleAndStarvesNoOne) {
  RaisedDescriptorLimit limit;  // 2,000 connections at both ends
  if (!limit.ok() || limit.hard() < 4200) {
    GTEST_SKIP() << "needs a descriptor limit of 4200; the hard limit is " << limit.hard();
  }
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key));
  const pid_t pid = agent->pid();
  const std::size_t idle = StatusKiB(pid, "VmRSS");
  const std::string hello = ClientHelloBytes();
  ASSERT_GT(hello.size(), 100u);
  constexpr int kStalled = 2000;
  constexpr std::size_t kMostHandshakes = 256;
  constexpr std::size_t kMostKiB = 48 * 1024;

  std::vector<std::unique_ptr<Connection>> stalled;
  std::atomic<int> sent{0};
  std::thread flood([&] {
    for (int i = 0; i < kStalled; ++i) {
      auto conn = std::make_unique<Connection>(agent->port());
      if (conn->connected() && conn->Send(hello)) ++sent;
      stalled.push_back(std::move(conn));
    }
  });
  const std::string request = std::string("GET /mtr?key=") + kKey + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // One connection, one request; how long until the answer.
  const auto served_in = [&] {
    const auto start = std::chrono::steady_clock::now();
    TlsConnection good(agent->port(), {pki_->ca.cert});
    EXPECT_TRUE(good.connected()) << good.error();
    EXPECT_TRUE(good.Send(request));
    EXPECT_EQ(good.ReadResponse().status, 200);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  ASSERT_TRUE(WaitFor([&] { return sent.load() >= kStalled / 2; }, Scaled(20s)));
  const auto during = served_in();
  flood.join();
  EXPECT_EQ(sent.load(), kStalled);
  // Every stranger has been taken in, and the cap is full of them: a newcomer still gets through.
  EXPECT_TRUE(WaitFor([&] { return OpenSockets(pid) <= kMostHandshakes + 1; }, Scaled(10s)))
      << OpenSockets(pid);
  const auto after = served_in();
  const std::size_t rss = StatusKiB(pid, "VmRSS");
  const std::size_t peak = StatusKiB(pid, "VmHWM");
  std::printf(
      "%d stalled handshakes: good client served in %lld ms during the flood, %lld ms with the "
      "cap full; agent RSS %zu KiB at start, %zu KiB after, peak %zu KiB\n",
      kStalled, static_cast<long long>(during.count()), static_cast<long long>(after.count()), idle,
      rss, peak);
  // "Within a few seconds": it waits behind the strangers' ClientHellos queued before it (about
  // 1.5 s with cores to spare, 3.5 s on two cores that the flood's client shares).
  EXPECT_LT(during, Scaled(6s));
  EXPECT_LT(after, Scaled(3s));
  if (!RunsUnderSanitizer(pid)) {
    EXPECT_LT(peak, kMostKiB);  // sanitizers multiply the memory of what they watch
  }
  // One line when the cap is reached, not one per dropped stranger.
  const std::string err = agent->Stderr();
  EXPECT_EQ(Count(err,
                  " TLS handshakes: 256 in progress, the most allowed; each new connection "
                  "drops the oldest (said at most once a minute)\n"),
            1u)
      << err.substr(0, 2000);
  EXPECT_EQ(Count(err, "\n"), 1u) << err.substr(0, 2000);
}

TEST_F(Tls, MutualTlsNeedsACertificateFromTheGivenCas) {
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key, pki_->ca.cert));
  EXPECT_NE(agent->Stdout().find(", client certificates required\n"), std::string::npos);
  const std::string key_header = std::string("Key: ") + kKey;
  // The cases part two checks: the client certificate decides whether a response comes at all, and
  // the Key header decides which one. The last case has a good certificate and a wrong key and
  // still gets the key error, so the certificate does not stand in for the key.
  const struct {
    const char* name;
    std::vector<std::string> extra;
    int status;  // 0: the handshake fails
    std::string body;
  } cases[] = {
      {"no client certificate", {"-H", key_header}, 0, ""},
      {"a certificate from another CA",
       {"-H", key_header, "--cert", pki_->other_client.cert, "--key", pki_->other_client.key},
       0,
       ""},
      {"the right certificate",
       {"-H", key_header, "--cert", pki_->client.cert, "--key", pki_->client.key},
       200,
       ""},
      {"the right certificate, a wrong key",
       {"-H", "Key: wrong", "--cert", pki_->client.cert, "--key", pki_->client.key},
       500,
       "{\"data\":\"Api key Incorrect\",\"success\":false}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult curl = Curl(agent->port(), "/mtr", c.extra);
    if (c.status == 0) {
      // Only a non-zero status is asked for, since the point at which curl notices the refusal can
      // vary: in TLS 1.3 a client may finish its side of the handshake before the server rejects
      // its certificate.
      EXPECT_NE(curl.status, 0);
      // Exactly the -w text with no body before it: not one byte of a response arrived.
      EXPECT_EQ(curl.out, "\n000") << curl.out;
      continue;
    }
    EXPECT_EQ(curl.status, 0) << curl.err;
    EXPECT_NE(curl.out.find("\n" + std::to_string(c.status)), std::string::npos) << curl.out;
    // An empty body in the table means that it is not compared.
    if (!c.body.empty()) {
      EXPECT_EQ(curl.out, c.body + "\n" + std::to_string(c.status));
    }
  }
}

// Renewal by signal: new connections get the new pair, an open one keeps working.
TEST_F(Tls, SighupReloadsThePair) {
  // Copies of the shared pair, since this test overwrites the files the agent was told to read.
  const std::string cert = dir_.Write("tls.crt", ReadWholeFile(pki_->server.cert));
  const std::string key = dir_.Write("tls.key", ReadWholeFile(pki_->server.key));
  // Owner-only access keeps the agent from warning about the key file; the test ends by requiring
  // an empty standard error.
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto agent = StartTls(Config(cert, key));
  EXPECT_EQ(ServedSerial(agent->port()), "1001");

  // Opened under the old pair and held across the reload, to be used again at the end.
  TlsConnection kept(agent->port(), {pki_->ca.cert});
  ASSERT_TRUE(kept.connected()) << kept.error();
  const std::string request = std::string("GET /mtr?key=") + kKey + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(kept.Send(request));
  EXPECT_EQ(kept.ReadResponse().status, 200);

  TestPki::Pair renewed = pki_->IssueServer("sighup", "5E01");
  dir_.Replace("tls.crt", ReadWholeFile(renewed.cert));
  dir_.Replace("tls.key", ReadWholeFile(renewed.key));
  // Set again after the replacement and before the signal, so that the reload finds an owner-only
  // key.
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  agent->Signal(SIGHUP);
  // The start-up printed the line once, so the second one marks the finished reload. Waiting for a
  // single line would succeed at once and the serial might be read too early.
  EXPECT_TRUE(agent->WaitForStdoutCount("TLS: certificate CN=localhost", 2)) << agent->Stdout();
  EXPECT_EQ(ServedSerial(agent->port()), "5E01");

  // The connection opened before the reload keeps its session and its answers.
  ASSERT_TRUE(kept.Send(request));
  EXPECT_EQ(kept.ReadResponse().status, 200);
  // Still the old serial, because it comes from the certificate received in this connection's
  // handshake.
  EXPECT_EQ(kept.PeerSerial(), "1001");
  EXPECT_EQ(agent->Stderr(), "");
}

// Renewal without a signal, the way a Kubernetes Secret volume does it: the files are links
// through "..data", which is swapped atomically to a new folder.
TEST_F(Tls, AtomicSwapOfTheFilesIsSeenWithinTheCheckInterval) {
  dir_.Write("secret/..v1/tls.crt", ReadWholeFile(pki_->server.cert));
  dir_.Write("secret/..v1/tls.key", ReadWholeFile(pki_->server.key));
  dir_.Symlink("..v1", "secret/..data");
  const std::string cert = dir_.Symlink("..data/tls.crt", "secret/tls.crt");
  const std::string key = dir_.Symlink("..data/tls.key", "secret/tls.key");
  auto agent = StartTls(Config(cert, key), kShortFileCheck, Launch::Binary(TimeoutsAgentBinary()));
  EXPECT_EQ(ServedSerial(agent->port()), "1001");

  TestPki::Pair renewed = pki_->IssueServer("swapped", "5E02");
  dir_.Write("secret/..v2/tls.crt", ReadWholeFile(renewed.cert));
  dir_.Write("secret/..v2/tls.key", ReadWholeFile(renewed.key));
  dir_.Symlink("..v2", "secret/..data_tmp");
  std::filesystem::rename(dir_.path("secret/..data_tmp"), dir_.path("secret/..data"));

  const auto deadline = std::chrono::steady_clock::now() + kFileCheckInterval + Scaled(5s);
  std::string serial;
  while (std::chrono::steady_clock::now() < deadline) {
    serial = ServedSerial(agent->port());
    if (serial == "5E02") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(serial, "5E02");
}

TEST_F(Tls, ABadNewPairKeepsTheOldOneAndSaysSoOnce) {
  const std::string cert = dir_.Write("tls.crt", ReadWholeFile(pki_->server.cert));
  const std::string key = dir_.Write("tls.key", ReadWholeFile(pki_->server.key));
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto agent = StartTls(Config(cert, key), kShortFileCheck, Launch::Binary(TimeoutsAgentBinary()));

  // A new certificate whose key never came.
  TestPki::Pair renewed = pki_->IssueServer("unmatched", "5E03");
  dir_.Replace("tls.crt", ReadWholeFile(renewed.cert));
  agent->Signal(SIGHUP);
  ASSERT_TRUE(agent->WaitForStderr("TLS reload failed"));
  EXPECT_EQ(ServedSerial(agent->port()), "1001");
  // The file checks that follow see nothing new: still one line.
  std::this_thread::sleep_for(2 * kFileCheckInterval + Scaled(500ms));
  EXPECT_EQ(ServedSerial(agent->port()), "1001");
  const std::string err = agent->Stderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d TLS reload failed, the certificate in use )"
                      R"(stays: tls_key: )" +
                      key + ": the key does not match the certificate in " + cert + "\n")))
      << err;
}

TEST_F(Tls, StartupRefusesFilesThatCannotServe) {
  const std::string missing = dir_.path("missing.crt");
  const std::string garbage = dir_.Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nxx\n");
  const std::time_t now = std::time(nullptr);
  TestPki::Pair expired = pki_->IssueServerBetween("expired", "6E01", now - 30 * kDay, now - kDay);
  TestPki::Pair early = pki_->IssueServerBetween("early", "6E02", now + kDay, now + 30 * kDay);
  const struct {
    const char* name;
    std::string config;
    std::string error;
  } cases[] = {
      {"missing file", Config(missing, pki_->server.key, "", "missing.yaml"),
       "tls_cert: open " + missing + ": no such file or directory\n"},
      {"bad PEM", Config(garbage, pki_->server.key, "", "garbage.yaml"),
       "tls_cert: " + garbage + ": certificate 1 cannot be read: bad end line\n"},
      {"key of another certificate", Config(pki_->server.cert, pki_->client.key, "", "other.yaml"),
       "tls_key: " + pki_->client.key + ": the key does not match the certificate in " +
           pki_->server.cert + "\n"},
      {"expired", Config(expired.cert, expired.key, "", "expired.yaml"),
       "tls_cert: " + expired.cert + ": the certificate expired at " + UtcText(now - kDay) + "\n"},
      {"not yet valid", Config(early.cert, early.key, "", "early.yaml"),
       "tls_cert: " + early.cert + ": the certificate is not valid before " + UtcText(now + kDay) +
           "\n"},
      {"only the certificate", dir_.Write("only.yaml", "tls_cert: " + pki_->server.cert + "\n"),
       "yaml: unmarshal errors:\n  line 1: tls_cert needs tls_key as well\n"},
      {"client CAs without the pair",
       dir_.Write("ca-only.yaml", "key: k\ntls_client_ca: " + pki_->ca.cert + "\n"),
       "yaml: unmarshal errors:\n  line 2: tls_client_ca needs tls_cert and tls_key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = e2e::Run({"-c", c.config, "-port", std::to_string(FreePort())});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
  }
}

// A pair near its end serves, with a warning at start-up and at each reload; an expired one
// that replaces it is not taken, and said so once.
TEST_F(Tls, ACertificateNearItsEndIsWarnedOfAndAnExpiredOneIsNotTaken) {
  const std::time_t now = std::time(nullptr);
  TestPki::Pair ending = pki_->IssueServerBetween("ending", "6E03", now - kDay, now + 3 * kDay);
  TestPki::Pair expired = pki_->IssueServerBetween("lapsed", "6E04", now - 30 * kDay, now - kDay);
  const std::string cert = dir_.Write("tls.crt", ReadWholeFile(ending.cert));
  const std::string key = dir_.Write("tls.key", ReadWholeFile(ending.key));
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto agent = StartTls(Config(cert, key), kShortFileCheck, Launch::Binary(TimeoutsAgentBinary()));
  const std::string warning = "warning: tls_cert " + cert + " expires within 14 days, at " +
                              UtcText(now + 3 * kDay) + "; renew it\n";
  ASSERT_TRUE(agent->WaitForStderr(warning)) << agent->Stderr();
  EXPECT_EQ(agent->Stderr(), warning);
  EXPECT_EQ(ServedSerial(agent->port()), "6E03");

  agent->Signal(SIGHUP);
  EXPECT_TRUE(agent->WaitForStdoutCount("TLS: certificate CN=localhost", 2)) << agent->Stdout();
  ASSERT_TRUE(WaitFor([&] { return Count(agent->Stderr(), warning) == 2; })) << agent->Stderr();

  dir_.Replace("tls.crt", ReadWholeFile(expired.cert));
  dir_.Replace("tls.key", ReadWholeFile(expired.key));
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string refusal =
      " TLS reload failed, the certificate in use stays: tls_cert: " + cert +
      ": the certificate expired at " + UtcText(now - kDay) + "\n";
  ASSERT_TRUE(agent->WaitForStderr(refusal, kFileCheckInterval + Scaled(5s))) << agent->Stderr();
  // The looks that follow try the files again and keep quiet.
  std::this_thread::sleep_for(2 * kFileCheckInterval + Scaled(500ms));
  EXPECT_EQ(ServedSerial(agent->port()), "6E03");
  EXPECT_EQ(Count(agent->Stderr(), refusal), 1u) << agent->Stderr();
  EXPECT_EQ(Count(agent->Stderr(), "\n"), 3u) << agent->Stderr();
}

// 500 TLS connections at once, each asking for the status document: two curl processes of 250
// parallel transfers each.
TEST_F(Tls, FiveHundredConnectionsAtOnce) {
  auto agent = StartTls(Config(pki_->server.cert, pki_->server.key), kShortWindow,
                        Launch::Binary(TimeoutsAgentBinary()));
  const std::string url = "https://127.0.0.1:" + std::to_string(agent->port()) + "/stat";
  std::vector<std::string> args{"-sS",
                                "--parallel",
                                "--parallel-immediate",
                                "--parallel-max",
                                "250",
                                "--max-time",
                                std::to_string(Scaled(60s).count() / 1000),
                                "--cacert",
                                pki_->ca.cert,
                                "-H",
                                std::string("Key: ") + kKey,
                                "-w",
                                "%{http_code}\n"};
  for (int i = 0; i < 250; ++i) {
    args.push_back(url);
    args.push_back("-o");
    args.push_back("/dev/null");
  }
  RunResult results[2];
  std::thread second([&] { results[1] = RunProgram("curl", args, "/dev/null", Scaled(120s)); });
  results[0] = RunProgram("curl", args, "/dev/null", Scaled(120s));
  second.join();
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_EQ(Count(r.out, "200\n"), 250u) << r.out.substr(0, 500);
  }
  // Still answering.
  RunResult after = Curl(agent->port(), "/mtr", {"-H", std::string("Key: ") + kKey});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("\n200"), std::string::npos);
}

TEST_F(Tls, PathTestsTakePipelinedRequestsAndSeeTheClientLeave) {
  const std::string config =
      dir_.Write("orbisk.yaml", std::string("key: ") + kKey + "\ntls_cert: " + pki_->server.cert +
                                    "\ntls_key: " + pki_->server.key + "\nnetwork_tests: true\n");
  // Rounds 200 ms apart (1 s unless shortened): the first test is under way for as long.
  auto agent = StartTls(config, {{"ORBISK_ROUND_INTERVAL_MS", "200"}},
                        Launch::Binary(TimeoutsAgentBinary()));
  const pid_t pid = agent->pid();
  const auto mtr = [](const std::string& query) {
    return "GET /mtr?" + query + " HTTP/1.1\r\nHost: x\r\nKey: " + kKey + "\r\n\r\n";
  };
  // The second request arrives, encrypted, while the first test runs: it is read through the
  // TLS stream, kept, and answered next.
  {
    TlsConnection conn(agent->port(), {pki_->ca.cert});
    ASSERT_TRUE(conn.connected()) << conn.error();
    ASSERT_TRUE(conn.Send(mtr("host=127.0.0.1&count=2") + mtr("host=127.0.0.1&count=1")));
    for (const char* tests : {R"("tests":2)", R"("tests":1)"}) {
      HttpResponse res = conn.ReadResponse(Scaled(30s));
      ASSERT_EQ(res.status, 200) << res.body;
      EXPECT_NE(res.body.find(tests), std::string::npos) << res.body;
      EXPECT_NE(res.body.find(R"("host":"127.0.0.1")"), std::string::npos) << res.body;
    }
  }
  // A client that leaves mid-test, with a TLS goodbye or without one, takes its test along.
  for (bool goodbye : {true, false}) {
    SCOPED_TRACE(goodbye ? "close_notify" : "plain close");
    ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) == 1; })) << OpenSockets(pid);
    TlsConnection conn(agent->port(), {pki_->ca.cert});
    ASSERT_TRUE(conn.connected()) << conn.error();
    ASSERT_TRUE(conn.Send(mtr("host=127.0.0.1&count=60")));
    // The listener, the connection and the test's probe socket.
    ASSERT_TRUE(WaitFor([pid] { return OpenSockets(pid) == 3; })) << OpenSockets(pid);
    if (goodbye) conn.Close();
  }
  EXPECT_TRUE(WaitFor([pid] { return OpenSockets(pid) == 1; })) << OpenSockets(pid);
  EXPECT_EQ(agent->Stderr(), "");
}

}  // namespace
}  // namespace orbisk::e2e
