/*
 * Answers the network-test routes without running any test: each handler echoes values from the
 * query beside a fixed message, in a 200 success envelope. The two iperf3 routes share one helper
 * and differ only in their message.
 */
#include "nettest/placeholders.hpp"

#include <string>

#include "http/envelope.hpp"
#include "http/query.hpp"

namespace orbisk::nettest {
namespace {

using http::Context;
using http::Request;
using http::resp;

constexpr std::int32_t kIperf3Port = 5201;

void Iperf3Answer(Context& ctx, const char* message) {
  const Request& request = ctx.request();
  std::int32_t port = http::QueryInt(request.QueryValue("port"));
  // The default replaces the parsed number, not the text, so an explicit port=0 is echoed as 5201
  // too.
  if (port == 0) port = kIperf3Port;
  http::json::Object data{
      {"host", std::string(request.QueryValue("host"))}, {"port", port}, {"message", message}};
  ctx.JSON(200, resp(true, std::move(data)));
}

}  // namespace

void MtrPlaceholder(Context& ctx) {
  const Request& request = ctx.request();
  std::string_view count_text = request.QueryValue("count");
  // Only an empty count becomes 5; unlike the port, a count that parses to 0 is echoed as 0.
  if (count_text.empty()) count_text = "5";
  http::json::Object data{{"host", std::string(request.QueryValue("host"))},
                          {"count", http::QueryInt(count_text)},
                          {"message", "MTR功能暂时禁用，等待依赖问题解决"}};
  ctx.JSON(200, resp(true, std::move(data)));
}

void Iperf3Placeholder(Context& ctx) { Iperf3Answer(ctx, "Iperf3功能暂时禁用，等待依赖问题解决"); }

void Iperf3WsPlaceholder(Context& ctx) {
  Iperf3Answer(ctx, "Iperf3 WebSocket功能暂时禁用，等待依赖问题解决");
}

}  // namespace orbisk::nettest
