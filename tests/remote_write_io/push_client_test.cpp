// The push's HTTP client against real receivers on loopback: Prometheus with its remote write
// receiver (plain, and behind TLS with client certificates), and a receiver of the test's own
// that shows what went over the wire, answers what a test needs, or never answers.

#include "remote_write/io/push_client.hpp"

#include <snappy.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/harness.hpp"
#include "remote_write/answer.hpp"
#include "remote_write/series.hpp"
#include "remote_write/url.hpp"
#include "remote_write/write_request.hpp"
#include "remote_write_io/fake_receiver.hpp"
#include "remote_write_io/receivers.hpp"
#include "support/temp_tree.hpp"
#include "support/test_pki.hpp"

namespace orbisk::remote_write::io {
namespace {

using namespace std::chrono_literals;
using testing::FakeReceiver;
using testing::Scaled;
using testing::TempTree;
using testing::TestPki;

// The wall clock, as samples carry Unix time in milliseconds; the time-out test measures with the
// steady clock instead.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Labels for a series. A failure is recorded with EXPECT, since gtest's ASSERT macros cannot be
// used in a function that returns a value; the test then goes on with whatever value the result
// holds.
Labels MakeLabels(std::vector<Label> labels) {
  Result<Labels> made = Labels::Make(std::move(labels));
  EXPECT_FALSE(made.err) << made.err.message();
  return made.value;
}

// The bytes that go out as the request body, already encoded: the client is handed them
// ready-made, so a test can compare what arrived with what it passed in.
std::string Body(const std::vector<Series>& series) {
  Result<std::string> body = EncodeBody(series);
  EXPECT_FALSE(body.err) << body.err.message();
  return body.value;
}

// Settings with only the URL filled in; the rest keep their defaults until a test changes them.
ClientSettings Settings(const std::string& url) {
  Result<Url> parsed = ParseUrl(url);
  EXPECT_FALSE(parsed.err) << parsed.err.message();
  ClientSettings settings;
  settings.url = parsed.value;
  return settings;
}

// One push, run to its end on an I/O context of the test's own.
PushAnswer PushOnce(const ClientSettings& settings, std::string body) {
  // A new context and a new client for each call, so no connection is carried over from one
  // PushOnce to the next. Tests about reuse drive a client of their own.
  asio::io_context io;
  Result<std::shared_ptr<PushClient>> client = PushClient::Make(io.get_executor(), settings);
  // A client that cannot be made is reported like a failed push, with status 0, so callers check
  // one error only.
  if (client.err) return PushAnswer{client.err, 0, {}, {}};
  std::optional<PushAnswer> answer;
  client.value->Push(std::move(body), [&](PushAnswer a) { answer = std::move(a); });
  // Returns as soon as no work is left, so the 60 s are a ceiling for a push that hangs and not
  // the usual duration.
  io.run_for(Scaled(60s));
  EXPECT_TRUE(answer.has_value()) << "no answer within the test's patience";
  return answer.value_or(PushAnswer{Error::New("no answer"), 0, {}, {}});
}

using Receiver = testing::PrometheusReceiver;

// Sends three series in one body and asks Prometheus itself what it stored, so encoding, transport
// and the receiver's reading are checked together.
TEST(PushClientPrometheus, TakesTheSeriesWithTheirLabelsTimestampsAndStaleMarkers) {
  TempTree tree;
  // Declared after the tree, and so destroyed before it: the receiver is gone when its folder is
  // removed.
  Receiver prometheus(tree);
  prometheus.WaitReady();
  const std::int64_t now = NowMs();
  // The times lie at most 20 s back, so the one-minute windows queried below hold all the samples.
  // The first series has three, which gives the count of 3, and its newest value, 120, is what the
  // plain query returns.
  const std::vector<Series> series = {
      {MakeLabels({{"__name__", "node_cpu_seconds_total"},
                   {"cpu", "0"},
                   {"mode", "idle"},
                   {"job", "orbisk"},
                   {"instance", "test-host"}}),
       {{now - 20000, 100.5}, {now - 10000, 110.25}, {now, 120}}},
      {MakeLabels({{"__name__", "node_memory_MemTotal_bytes"},
                   {"job", "orbisk"},
                   {"instance", "test-host"}}),
       {{now, 16e9}}},
      {MakeLabels({{"__name__", "node_network_up"}, {"device", "veth9"}, {"job", "orbisk"}}),
       {{now - 10000, 1}, {now, kStaleMarker}}},
  };
  PushAnswer answer =
      PushOnce(Settings("http://127.0.0.1:" + std::to_string(prometheus.port()) + "/api/v1/write"),
               Body(series));
  ASSERT_FALSE(answer.error) << answer.error.message();
  EXPECT_EQ(Judge(answer.status), Verdict::kSuccess) << answer.status << " " << answer.body;

  EXPECT_EQ(prometheus.Query("count_over_time(node_cpu_seconds_total{job=\"orbisk\",cpu=\"0\","
                             "mode=\"idle\",instance=\"test-host\"}[1m])"),
            std::vector<double>{3});
  EXPECT_EQ(prometheus.Query("node_cpu_seconds_total{job=\"orbisk\"}"), std::vector<double>{120});
  // The original timestamp, to the millisecond.
  const std::vector<double> stamp =
      prometheus.Query("timestamp(node_memory_MemTotal_bytes{instance=\"test-host\"})");
  // Stops here on an empty result, as the next line reads the first element.
  ASSERT_EQ(stamp.size(), 1u);
  // Prometheus gives seconds as a floating-point number, and the cast cuts off the fraction. A
  // product that comes out as 1700000000122.9999 would lose a millisecond; with 0.5 added it
  // becomes 1700000000123.
  EXPECT_EQ(static_cast<std::int64_t>(stamp[0] * 1000 + 0.5), now);
  EXPECT_EQ(prometheus.Query("node_memory_MemTotal_bytes{job=\"orbisk\"}"),
            std::vector<double>{16e9});
  // The stale marker ends the series at once; the sample before it stays in the history.
  EXPECT_TRUE(prometheus.Query("node_network_up{device=\"veth9\"}").empty());
  // Two points were written, but a range selection leaves stale markers out, so 1 is counted.
  EXPECT_EQ(prometheus.Query("count_over_time(node_network_up{device=\"veth9\"}[1m])"),
            std::vector<double>{1});
}

// Both pushes use the same labels, so they go to the same series; the second carries a time 5 s
// before the one already stored.
TEST(PushClientPrometheus, ASampleOlderThanTheStoredOneIsRefusedWithItsReason) {
  TempTree tree;
  Receiver prometheus(tree);
  prometheus.WaitReady();
  const ClientSettings settings =
      Settings("http://127.0.0.1:" + std::to_string(prometheus.port()) + "/api/v1/write");
  const Labels labels = MakeLabels({{"__name__", "node_load1"}, {"job", "orbisk"}});
  const std::int64_t now = NowMs();
  PushAnswer first = PushOnce(settings, Body({{labels, {{now, 1}}}}));
  ASSERT_FALSE(first.error) << first.error.message();
  // Without a stored sample the second push would not be out of order, so the test cannot go on if
  // this one failed.
  ASSERT_EQ(Judge(first.status), Verdict::kSuccess);

  PushAnswer older = PushOnce(settings, Body({{labels, {{now - 5000, 2}}}}));
  ASSERT_FALSE(older.error) << older.error.message();
  EXPECT_EQ(older.status, 400);
  // The refusal is a verdict on an answer that did arrive, so the client's error stays empty and
  // only the status tells it from a success.
  EXPECT_EQ(Judge(older.status), Verdict::kRefused);
  // Looks for the phrase alone, so that the words around it in the receiver's message may differ.
  EXPECT_NE(FirstLineOf(older.body).find("out of order sample"), std::string::npos) << older.body;
}

// Checks both directions of one exchange: what the client makes of an error status with a
// Retry-After and a body of two lines, and what it put on the wire.
TEST(PushClientWire, TheRequestAsAReceiverReadsIt) {
  FakeReceiver receiver(
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 7\r\nContent-Length: 19\r\n"
      "Connection: close\r\n\r\noverloaded\nsecond\n");
  // A path with several segments and a query, to show that the request target is the URL's own and
  // not a fixed write path.
  ClientSettings settings = Settings("http://127.0.0.1:" + std::to_string(receiver.port()) +
                                     "/insert/0/prometheus/api/v1/write?tenant=a");
  settings.authorization = "Bearer t0ken";
  const std::string body = Body({{MakeLabels({{"__name__", "node_load1"}}), {{NowMs(), 0.5}}}});
  PushAnswer answer = PushOnce(settings, body);
  ASSERT_FALSE(answer.error) << answer.error.message();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.retry_after, "7");
  // The body's second line must not appear here: only the first one is taken as the reason.
  EXPECT_EQ(FirstLineOf(answer.body), "overloaded");

  // A copy taken under the receiver's lock; the reference below points into this copy and is valid
  // while it lives.
  const std::vector<FakeReceiver::Request> requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeReceiver::Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/insert/0/prometheus/api/v1/write?tenant=a");
  // Copied because operator[] needs a map that is not const. It yields an empty string for a
  // header that was not sent, so the comparison fails with a readable message and nothing throws.
  std::map<std::string, std::string> headers = r.headers;
  EXPECT_EQ(headers["host"], "127.0.0.1:" + std::to_string(receiver.port()));
  EXPECT_EQ(headers["content-encoding"], "snappy");
  EXPECT_EQ(headers["content-type"], "application/x-protobuf");
  EXPECT_EQ(headers["x-prometheus-remote-write-version"], "0.1.0");
  EXPECT_EQ(headers["user-agent"], std::string("orbisk/") + ORBISK_VERSION);
  EXPECT_EQ(headers["authorization"], "Bearer t0ken");
  EXPECT_EQ(headers["content-length"], std::to_string(body.size()));
  EXPECT_EQ(r.body, body);
  // Equal bytes alone would not show that the content-encoding header is true; this checks that
  // the encoded body really is a snappy block.
  EXPECT_TRUE(snappy::IsValidCompressedBuffer(r.body.data(), r.body.size()));
}

TEST(PushClientWire, AReceiverThatNeverAnswersIsCutByTheTimeOut) {
  FakeReceiver receiver("");  // accepts, reads, never answers
  ClientSettings settings =
      Settings("http://127.0.0.1:" + std::to_string(receiver.port()) + "/api/v1/write");
  // Short, so the test ends soon, and not passed through Scaled, because the error message below
  // names the exact number.
  settings.timeout = 500ms;
  const auto start = std::chrono::steady_clock::now();
  PushAnswer answer = PushOnce(settings, "body");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.error.message(), "no answer within 500 ms");
  EXPECT_EQ(answer.status, 0);
  // The lower bound shows that the client did wait its whole time-out; the upper one is scaled, to
  // leave room on a slow machine.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, Scaled(5s));
  // The request had been read in full, so the time ran out while waiting for the answer and not
  // while connecting or sending.
  EXPECT_EQ(receiver.requests().size(), 1u);
}

// A connect that fails must be reported at once with its target and its cause, and not as a
// time-out.
TEST(PushClientWire, NoReceiverListening) {
  const int port = e2e::FreePort();  // reserved, and nobody listens there
  PushAnswer answer =
      PushOnce(Settings("http://127.0.0.1:" + std::to_string(port) + "/api/v1/write"), "body");
  EXPECT_EQ(answer.error.message(),
            "connect to 127.0.0.1:" + std::to_string(port) + ": connection refused");
}

// Sends three pushes through one client and counts the connections the receiver accepted: 1 means
// that it was reused, 3 that each push opened a new one.
TEST(PushClientWire, OneConnectionWhileTheReceiverKeepsIt) {
  struct Case {
    const char* what;
    bool keep_open;
    std::string answer;
    int connections;  // for three pushes
  };
  // A 204 has no body, so its end is known without a length or a close. In the last case the
  // receiver would keep the connection, but an HTTP/1.0 answer without keep-alive ends it for the
  // client. The client has to close it, too: the receiver takes the next connection only when the
  // current one has ended.
  const std::vector<Case> cases = {
      {"kept open", true, "HTTP/1.1 204 No Content\r\n\r\n", 1},
      {"closed after each answer, unannounced", false, "HTTP/1.1 204 No Content\r\n\r\n", 3},
      {"closed after each answer, announced", false,
       "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 3},
      {"kept open, an HTTP/1.0 answer", true, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 3},
  };
  for (const Case& c : cases) {
    FakeReceiver receiver(c.answer, c.keep_open);
    asio::io_context io;
    auto client = PushClient::Make(
        io.get_executor(),
        Settings("http://127.0.0.1:" + std::to_string(receiver.port()) + "/api/v1/write"));
    ASSERT_FALSE(client.err);
    std::vector<PushAnswer> answers;
    for (const char* body : {"one", "two", "three"}) {
      client.value->Push(body, [&](PushAnswer a) { answers.push_back(std::move(a)); });
      // Read after the push was started, so the loop below counts on the answer coming through the
      // context and not from inside Push.
      const std::size_t before = answers.size();
      // A context that ran out of work in the round before is stopped and would run nothing more
      // without this.
      io.restart();
      // Runs one handler at a time and leaves as soon as the answer is in, whatever work the
      // client still has pending on a kept connection. A return of 0 means that nothing ran within
      // the limit or nothing is left; the count of answers then fails below.
      while (answers.size() == before && io.run_one_for(Scaled(10s)) > 0) {
      }
    }
    ASSERT_EQ(answers.size(), 3u) << c.what;
    for (const PushAnswer& a : answers) {
      EXPECT_FALSE(a.error) << c.what << ": " << a.error.message();
      EXPECT_EQ(Judge(a.status), Verdict::kSuccess) << c.what;
    }
    std::vector<std::string> bodies;
    for (const auto& r : receiver.requests()) bodies.push_back(r.body);
    // Each body once and in order, so no push was lost or sent twice on the way to a new
    // connection.
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"})) << c.what;
    EXPECT_EQ(receiver.connections(), c.connections) << c.what;
  }
}

// A receiver that closes a kept connection just as the next request goes out: the client sees
// the close before it writes, or its request meets the closed connection and goes again on a new
// one, once, within its time-out. Either way nothing is lost.
TEST(PushClientWire, AKeptConnectionClosedMeanwhileIsReplaced) {
  // Its answer does not announce the close, so the client has no reason to give up the connection
  // by itself.
  FakeReceiver receiver("HTTP/1.1 204 No Content\r\n\r\n");  // closes after each answer
  asio::io_context io;
  auto client = PushClient::Make(
      io.get_executor(),
      Settings("http://127.0.0.1:" + std::to_string(receiver.port()) + "/api/v1/write"));
  ASSERT_FALSE(client.err);
  std::vector<PushAnswer> answers;
  // The second push starts at once after the first answer, before the receiver's close can be
  // seen: it is written to a connection that is going away.
  client.value->Push("one", [&](PushAnswer a) {
    answers.push_back(std::move(a));
    // Started from inside the first push's callback, so the client must count that push as
    // finished before it calls back; otherwise this one would be rejected as a second request in
    // flight.
    client.value->Push("two", [&](PushAnswer b) { answers.push_back(std::move(b)); });
  });
  io.run_for(Scaled(10s));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 204);
  EXPECT_EQ(answers[1].status, 204) << answers[1].error.message();
  // Two and not three: a request that is sent again reaches the receiver's record only once.
  EXPECT_EQ(receiver.requests().size(), 2u);
  EXPECT_EQ(receiver.connections(), 2);
}

// A second push during the first is rejected, and the first one goes on undisturbed.
TEST(PushClientWire, OneRequestAtATime) {
  FakeReceiver receiver("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  asio::io_context io;
  auto client = PushClient::Make(
      io.get_executor(),
      Settings("http://127.0.0.1:" + std::to_string(receiver.port()) + "/api/v1/write"));
  ASSERT_FALSE(client.err);
  std::vector<PushAnswer> answers;
  client.value->Push("one", [&](PushAnswer a) { answers.push_back(std::move(a)); });
  client.value->Push("two", [&](PushAnswer a) { answers.push_back(std::move(a)); });
  io.run_for(Scaled(20s));
  ASSERT_EQ(answers.size(), 2u);
  // The rejection needs no network, so it arrives first: answers[0] belongs to "two" and
  // answers[1] to "one".
  EXPECT_EQ(answers[0].error.message(), "a push is still in flight: one request at a time");
  EXPECT_EQ(answers[1].status, 204);
  // The rejected push never went over the wire.
  EXPECT_EQ(receiver.requests().size(), 1u);
}

// A Prometheus behind TLS whose certificate names localhost only, and that asks every client
// for a certificate of the test CA.
class PushClientTls : public ::testing::Test {
 protected:
  // One receiver and one set of certificates serve all the tests of the suite. They are made in
  // the order of their use: the folder, the certificates in it, then the receiver that reads both.
  static void SetUpTestSuite() {
    tree_ = new TempTree();
    pki_ = new TestPki(tree_->Mkdir("pki"));
    const TestPki::Pair named = pki_->IssueServerNamed("named", "7A01", "DNS:localhost");
    const std::string web = tree_->Write(
        "web.yml", "tls_server_config:\n  cert_file: " + named.cert + "\n  key_file: " + named.key +
                       "\n  client_auth_type: "
                       "RequireAndVerifyClientCert\n"
                       "  client_ca_file: " +
                       pki_->ca.cert + "\n");
    receiver_ = new Receiver(*tree_, web);
  }
  // In the reverse order, so the receiver ends before its certificates and its folder go.
  static void TearDownTestSuite() {
    delete receiver_;
    delete pki_;
    delete tree_;
  }

  // Settings that the receiver accepts when the host is localhost. The tests start from these and
  // change only what they are about, so a failure can be traced to that change.
  static ClientSettings At(const std::string& host) {
    ClientSettings s =
        Settings("https://" + host + ":" + std::to_string(receiver_->port()) + "/api/v1/write");
    s.tls_ca_file = pki_->ca.cert;
    s.tls_client_cert = pki_->client.cert;
    s.tls_client_key = pki_->client.key;
    return s;
  }

  // The host and port as the client's error messages write them.
  static std::string Where(const std::string& host) {
    return host + ":" + std::to_string(receiver_->port());
  }

  // Stamped anew at each call, because pushes repeated to the shared receiver go to the same
  // series, where an older sample would be refused.
  static std::string SomeBody() {
    return Body({{MakeLabels({{"__name__", "node_load1"}, {"job", "tls"}}), {{NowMs(), 1}}}});
  }

  static TempTree* tree_;
  static TestPki* pki_;
  static Receiver* receiver_;
};
// Null until the suite is set up; deleting a null pointer does nothing, so the teardown can also
// run after a setup that stopped halfway.
TempTree* PushClientTls::tree_ = nullptr;
TestPki* PushClientTls::pki_ = nullptr;
Receiver* PushClientTls::receiver_ = nullptr;

TEST_F(PushClientTls, APrivateCaAndAClientCertificate) {
  // The receiver may still be opening its storage (503) for a moment after it listens.
  PushAnswer answer;
  // An error ends the wait at once, so a failed handshake is reported as it is and not retried for
  // 20 s; only a 503 leads to another push.
  e2e::WaitFor(
      [&] {
        answer = PushOnce(At("localhost"), SomeBody());
        return answer.error || answer.status != 503;
      },
      Scaled(20s));
  ASSERT_FALSE(answer.error) << answer.error.message() << "\n" << receiver_->Stderr();
  EXPECT_EQ(Judge(answer.status), Verdict::kSuccess) << answer.status << " " << answer.body;
}

// Four pushes to the same receiver, each with one thing out of place: the name, the CA file, the
// CA store and the client's certificate.
TEST_F(PushClientTls, WhatIsNotVerifiedIsRefused) {
  // A name the certificate does not hold.
  PushAnswer wrong_name = PushOnce(At("127.0.0.1"), SomeBody());
  // The address reaches the same receiver and the CA is the right one, so the name check alone can
  // fail here.
  EXPECT_EQ(wrong_name.error.message(), "TLS handshake with " + Where("127.0.0.1") +
                                            ": certificate verify failed: IP address mismatch");
  // Another CA.
  ClientSettings other = At("localhost");
  other.tls_ca_file = pki_->other_ca.cert;
  // The name matches this time; what fails is the chain, as the issuer of the receiver's
  // certificate is not in the given file.
  EXPECT_EQ(PushOnce(other, SomeBody()).error.message(),
            "TLS handshake with " + Where("localhost") +
                ": certificate verify failed: unable to get local issuer certificate");
  // The system's CA store, which does not hold the test CA.
  ClientSettings system = At("localhost");
  system.tls_ca_file.clear();
  EXPECT_EQ(PushOnce(system, SomeBody()).error.message(),
            "TLS handshake with " + Where("localhost") +
                ": certificate verify failed: unable to get local issuer certificate");
  // No client certificate: the receiver ends the handshake with an alert (in TLS 1.3 after the
  // client's side of it is done), and no answer comes.
  ClientSettings anonymous = At("localhost");
  // Both are cleared, since one without the other is already an error when the client is made.
  anonymous.tls_client_cert.clear();
  anonymous.tls_client_key.clear();
  PushAnswer refused = PushOnce(anonymous, SomeBody());
  // Only the word is looked for, as the alert's exact text depends on the TLS version and library.
  EXPECT_NE(refused.error.message().find("alert"), std::string::npos) << refused.error.message();
  EXPECT_EQ(refused.status, 0);
}

// The context is never run: these errors must come from Make itself, before any connection. Each
// message starts with the setting at fault, and names the file where one is to blame.
TEST_F(PushClientTls, TheFilesAreCheckedWhenTheClientIsMade) {
  asio::io_context io;
  struct Case {
    std::string ca, cert, key, error;
  };
  const std::string missing = tree_->path("missing.pem");
  const std::string garbage = tree_->Write("garbage.pem", "not a certificate\n");
  // One fault a row, with a valid CA file wherever the client's pair is the subject. In the last
  // row the key is readable and well formed, so only a comparison with the certificate can find
  // that they do not match.
  const std::vector<Case> cases = {
      {missing, "", "", "tls_ca_file: " + missing + ": no such file or directory"},
      {garbage, "", "", "tls_ca_file: " + garbage + ": no CA certificate in it (PEM expected)"},
      {pki_->ca.cert, pki_->client.cert, "",
       "tls_client_cert and tls_client_key must be given together"},
      {pki_->ca.cert, missing, pki_->client.key,
       "tls_client_cert: " + missing + ": no such file or directory"},
      {pki_->ca.cert, pki_->client.cert, garbage,
       "tls_client_key: " + garbage + ": no private key in it (PEM expected)"},
      {pki_->ca.cert, garbage, pki_->client.key,
       "tls_client_cert: " + garbage + ": no certificate in it (PEM expected)"},
      {pki_->ca.cert, pki_->client.cert, pki_->other_client.key,
       "tls_client_key: " + pki_->other_client.key + ": the key does not belong to " +
           pki_->client.cert},
  };
  for (const Case& c : cases) {
    ClientSettings s = At("localhost");
    s.tls_ca_file = c.ca;
    s.tls_client_cert = c.cert;
    s.tls_client_key = c.key;
    EXPECT_EQ(PushClient::Make(io.get_executor(), s).err.message(), c.error);
  }
}

}  // namespace
}  // namespace orbisk::remote_write::io
