#include "nettest/iperf/handlers.hpp"

#include <memory>
#include <string>

#include "http/envelope.hpp"
#include "http/origin.hpp"
#include "http/websocket_upgrade.hpp"

namespace orbisk::nettest::iperf {
namespace {

constexpr std::string_view kBadInput = "Iperf3参数错误: ";
constexpr std::string_view kBusy = "Iperf3测试繁忙: ";
constexpr std::string_view kFailed = "Iperf3测试失败: ";

void Fail(http::Context& ctx, int status, std::string_view prefix, const std::string& error) {
  ctx.JSON(status, http::resp(false, std::string(prefix) + error));
}

// The status and message of a failed throughput test.
struct IperfFailure {
  int status;
  std::string message;
};

IperfFailure FailureOf(const Iperf3Outcome& outcome) {
  switch (outcome.kind) {
    case Iperf3Outcome::Kind::kBadInput:
      return {400, std::string(kBadInput) + outcome.error};
    case Iperf3Outcome::Kind::kBusy:
      return {503, std::string(kBusy) + outcome.error};
    case Iperf3Outcome::Kind::kPeer:
      return {502, std::string(kFailed) + outcome.error};
    case Iperf3Outcome::Kind::kTimedOut:
      return {504, std::string(kFailed) + outcome.error};
    case Iperf3Outcome::Kind::kFailed:
    case Iperf3Outcome::Kind::kResult:
    case Iperf3Outcome::Kind::kCancelled:
      break;
  }
  return {500, std::string(kFailed) + outcome.error};
}

// The member `name` of a record value (the result keeps iperf3's member order), or null when
// there is none.
const http::json::Value* RecordMember(const http::json::Value& value, std::string_view name) {
  if (const auto* record = std::get_if<http::json::Record>(&value.variant())) {
    for (const auto& [key, member] : *record) {
      if (key == name) return &member;
    }
  }
  return nullptr;
}

std::string Encoded(const http::json::Value& value) {
  std::string text;
  http::json::EncodeTo(text, value);
  return text;
}

Result<std::string> EncodedOrError(const http::json::Value& value) {
  try {
    return {Encoded(value), {}};
  } catch (const http::json::UnsupportedValueError& e) {
    return {{}, Error::New(e.what())};
  }
}

void StartTest(http::Context& ctx, ThroughputTests& tests) {
  Result<Iperf3Request> read = ReadIperf3Query(ctx.request().query);
  if (read.err) {
    Fail(ctx, 400, kBadInput, read.err.message());
    return;
  }
  auto outcome = std::make_shared<Iperf3Outcome>();
  outcome->kind = Iperf3Outcome::Kind::kCancelled;  // until the test says otherwise
  http::DeferredWork work;
  work.mode = http::AsyncStart{[request = std::move(read.value), outcome, &tests](
                                   http::Executors& executors, std::function<void()> done) {
    return tests.Start(
        executors, request, [](const http::json::Value&) {},
        [outcome, done = std::move(done)](Iperf3Outcome result) {
          *outcome = std::move(result);
          done();
        });
  }};
  work.finish = [outcome](http::Context& answer) {
    switch (outcome->kind) {
      case Iperf3Outcome::Kind::kResult:
        answer.JSON(200, http::resp(true, std::move(outcome->result)));
        return;
      case Iperf3Outcome::Kind::kCancelled:
        answer.response().drop = true;
        return;
      default: {
        IperfFailure failure = FailureOf(*outcome);
        answer.JSON(failure.status, http::resp(false, failure.message));
        return;
      }
    }
  };
  ctx.Defer(std::move(work));
}

void StartStreamedTest(http::Context& ctx, ThroughputTests& tests,
                       const std::vector<std::string>& allowed_origins) {
  if (!http::IsWebSocketUpgrade(ctx.request())) {
    Fail(ctx, 400, kBadInput, "a WebSocket upgrade is required");
    return;
  }
  if (!http::OriginAllowed(ctx.request(), allowed_origins)) {
    Fail(ctx, 403, kBadInput, "the Origin is neither this host nor in allowed_origins");
    return;
  }
  Result<Iperf3Request> read = ReadIperf3Query(ctx.request().query);
  if (read.err) {
    Fail(ctx, 400, kBadInput, read.err.message());
    return;
  }
  http::DeferredWork work;
  work.mode = http::StreamTakeover{[request = std::move(read.value), &tests](
                                       http::Executors& executors,
                                       std::function<void(std::string)> send,
                                       std::function<void(int)> close) {
    return tests.Start(
        executors, request, [send](const http::json::Value& interval) { send(Encoded(interval)); },
        [send, close](const Iperf3Outcome& outcome) {
          if (outcome.kind == Iperf3Outcome::Kind::kResult) {
            // A figure that cannot be written (NaN, an infinity) fails the test as a failure
            // does; escaping from here, it would leave the session without an end or a close.
            const http::json::Value* member = RecordMember(outcome.result, "end");
            Result<std::string> end =
                EncodedOrError(member != nullptr ? *member : http::json::Value(nullptr));
            if (!end.err) {
              send(std::move(end.value));
              close(1000);
              return;
            }
            const Iperf3Outcome unwritable{Iperf3Outcome::Kind::kFailed, end.err.message(), {}};
            send(Encoded(http::json::Object{{"error", FailureOf(unwritable).message}}));
            close(1011);
            return;
          }
          send(Encoded(http::json::Object{{"error", FailureOf(outcome).message}}));
          close(1011);
        });
  }};
  ctx.Defer(std::move(work));
}

}  // namespace

http::Handler Iperf3Handler(ThroughputTests& tests) {
  return [&tests](http::Context& ctx) { StartTest(ctx, tests); };
}

http::Handler Iperf3StreamHandler(ThroughputTests& tests,
                                  std::vector<std::string> allowed_origins) {
  return [&tests, allowed = std::move(allowed_origins)](http::Context& ctx) {
    StartStreamedTest(ctx, tests, allowed);
  };
}

}  // namespace orbisk::nettest::iperf
