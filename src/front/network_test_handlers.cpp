#include "front/network_test_handlers.hpp"

#include <memory>
#include <string>

#include "base/ascii.hpp"
#include "front/iperf/iperf_request.hpp"
#include "front/trace/trace_request.hpp"
#include "http/envelope.hpp"
#include "http/origin.hpp"

namespace orbisk::front {
namespace {

using iperf::Iperf3Outcome;
using trace::TraceOutcome;

constexpr std::string_view kBadInput = "MTR参数错误: ";
constexpr std::string_view kBusy = "MTR测试繁忙: ";
constexpr std::string_view kFailed = "MTR测试失败: ";

constexpr std::string_view kIperfBadInput = "Iperf3参数错误: ";
constexpr std::string_view kIperfBusy = "Iperf3测试繁忙: ";
constexpr std::string_view kIperfFailed = "Iperf3测试失败: ";

void Fail(http::Context& ctx, int status, std::string_view prefix, const std::string& error) {
  ctx.JSON(status, http::resp(false, std::string(prefix) + error));
}

void AnswerTrace(http::Context& ctx, TraceOutcome& outcome) {
  switch (outcome.kind) {
    case TraceOutcome::Kind::kReport:
      ctx.JSON(200, http::resp(true, std::move(outcome.report)));
      return;
    case TraceOutcome::Kind::kBadInput:
      Fail(ctx, 400, kBadInput, outcome.error);
      return;
    case TraceOutcome::Kind::kBusy:
      Fail(ctx, 503, kBusy, outcome.error);
      return;
    case TraceOutcome::Kind::kFailed:
      Fail(ctx, 500, kFailed, outcome.error);
      return;
    case TraceOutcome::Kind::kTimedOut:
      Fail(ctx, 504, kFailed, outcome.error);
      return;
    case TraceOutcome::Kind::kCancelled:
      ctx.response().drop = true;
      return;
  }
}

// The status and message of a failed throughput test.
struct IperfFailure {
  int status;
  std::string message;
};

IperfFailure FailureOf(const Iperf3Outcome& outcome) {
  switch (outcome.kind) {
    case Iperf3Outcome::Kind::kBadInput:
      return {400, std::string(kIperfBadInput) + outcome.error};
    case Iperf3Outcome::Kind::kBusy:
      return {503, std::string(kIperfBusy) + outcome.error};
    case Iperf3Outcome::Kind::kPeer:
      return {502, std::string(kIperfFailed) + outcome.error};
    case Iperf3Outcome::Kind::kTimedOut:
      return {504, std::string(kIperfFailed) + outcome.error};
    case Iperf3Outcome::Kind::kFailed:
    case Iperf3Outcome::Kind::kResult:
    case Iperf3Outcome::Kind::kCancelled:
      break;
  }
  return {500, std::string(kIperfFailed) + outcome.error};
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

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && base::IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && base::IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (base::EqualFold(Trimmed(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void StartTrace(http::Context& ctx, NetworkTestRunner& tests) {
  Result<trace::TraceRequest> read = trace::ReadTraceQuery(ctx.request().query);
  if (read.err) {
    Fail(ctx, 400, kBadInput, read.err.message());
    return;
  }
  auto outcome = std::make_shared<TraceOutcome>();
  outcome->kind = TraceOutcome::Kind::kCancelled;  // until the test says otherwise
  http::DeferredWork work;
  work.mode = http::AsyncStart{[request = std::move(read.value), outcome, &tests](
                                   http::Executors& executors, std::function<void()> done) {
    return tests.Trace(executors, request, [outcome, done = std::move(done)](TraceOutcome result) {
      *outcome = std::move(result);
      done();
    });
  }};
  work.finish = [outcome](http::Context& done) { AnswerTrace(done, *outcome); };
  ctx.Defer(std::move(work));
}

void StartIperf3(http::Context& ctx, NetworkTestRunner& tests) {
  Result<iperf::Iperf3Request> read = iperf::ReadIperf3Query(ctx.request().query);
  if (read.err) {
    Fail(ctx, 400, kIperfBadInput, read.err.message());
    return;
  }
  auto outcome = std::make_shared<Iperf3Outcome>();
  outcome->kind = Iperf3Outcome::Kind::kCancelled;  // until the test says otherwise
  http::DeferredWork work;
  work.mode = http::AsyncStart{[request = std::move(read.value), outcome, &tests](
                                   http::Executors& executors, std::function<void()> done) {
    return tests.Iperf3(
        executors, request, [](const http::json::Value&) {},
        [outcome, done = std::move(done)](Iperf3Outcome result) {
          *outcome = std::move(result);
          done();
        });
  }};
  work.finish = [outcome](http::Context& done) {
    switch (outcome->kind) {
      case Iperf3Outcome::Kind::kResult:
        done.JSON(200, http::resp(true, std::move(outcome->result)));
        return;
      case Iperf3Outcome::Kind::kCancelled:
        done.response().drop = true;
        return;
      default: {
        IperfFailure failure = FailureOf(*outcome);
        done.JSON(failure.status, http::resp(false, failure.message));
        return;
      }
    }
  };
  ctx.Defer(std::move(work));
}

void StartIperf3Stream(http::Context& ctx, NetworkTestRunner& tests,
                       const std::vector<std::string>& allowed_origins) {
  if (!IsWebSocketUpgrade(ctx.request())) {
    Fail(ctx, 400, kIperfBadInput, "a WebSocket upgrade is required");
    return;
  }
  if (!http::OriginAllowed(ctx.request(), allowed_origins)) {
    Fail(ctx, 403, kIperfBadInput, "the Origin is neither this host nor in allowed_origins");
    return;
  }
  Result<iperf::Iperf3Request> read = iperf::ReadIperf3Query(ctx.request().query);
  if (read.err) {
    Fail(ctx, 400, kIperfBadInput, read.err.message());
    return;
  }
  http::DeferredWork work;
  work.mode = http::StreamTakeover{[request = std::move(read.value), &tests](
                                       http::Executors& executors,
                                       std::function<void(std::string)> send,
                                       std::function<void(int)> close) {
    return tests.Iperf3(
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

http::Handler MTRTest(NetworkTestRunner& tests) {
  return [&tests](http::Context& ctx) { StartTrace(ctx, tests); };
}

http::Handler Iperf3Test(NetworkTestRunner& tests) {
  return [&tests](http::Context& ctx) { StartIperf3(ctx, tests); };
}

http::Handler Iperf3WsTest(NetworkTestRunner& tests, std::vector<std::string> allowed_origins) {
  return [&tests, allowed = std::move(allowed_origins)](http::Context& ctx) {
    StartIperf3Stream(ctx, tests, allowed);
  };
}

bool IsWebSocketUpgrade(const http::Request& request) {
  return base::EqualFold(Trimmed(request.Header("Upgrade")), "websocket") &&
         HasToken(request.Header("Connection"), "upgrade");
}

}  // namespace orbisk::front
