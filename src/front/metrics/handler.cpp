#include "front/metrics/handler.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "front/key_check.hpp"
#include "front/metrics/families.hpp"
#include "front/metrics/text_format.hpp"
#include "stat/metrics_sample.hpp"

namespace orbisk::front::metrics {
namespace {

// Room for a typical answer (a few tens of KiB: grows with processors, interfaces, partitions).
constexpr std::size_t kAnswerReserve = 32768;

void Metrics(Context& ctx) {
  const auto start = std::chrono::steady_clock::now();
  auto body = std::make_shared<std::string>();
  DeferredWork work;
  work.first = [body, start] {
    body->reserve(kAnswerReserve);
    AppendMetrics(*body, stat::TakeMetricsSample());
    AppendScrapeDuration(
        *body, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return false;  // no window: answer at once
  };
  work.finish = [body](Context& done) { done.Text(200, kContentType, std::move(*body)); };
  ctx.Defer(std::move(work));
}

}  // namespace

void MetricsWithKeyCheck(Context& ctx, const Conf& conf) {
  if (!KeyMatches(ctx.request(), conf.Key, kMetricsKeyLabel)) {
    RejectKey(ctx);
    ctx.Abort();
    return;
  }
  Metrics(ctx);
}

}  // namespace orbisk::front::metrics
