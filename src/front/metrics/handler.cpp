#include "front/metrics/handler.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "front/key_check.hpp"
#include "front/metrics/collectors.hpp"
#include "front/metrics/families.hpp"
#include "front/metrics/text_format.hpp"
#include "stat/sources.hpp"

namespace orbisk::front::metrics {
namespace {

// Room for a typical answer (some tens of KiB: grows with processors, interfaces, disks).
constexpr std::size_t kAnswerReserve = 65536;

void Metrics(Context& ctx, const Conf& conf) {
  const auto start = std::chrono::steady_clock::now();
  auto body = std::make_shared<std::string>();
  DeferredWork work;
  // The configuration outlives every request.
  work.first = [body, start, &conf] {
    body->reserve(kAnswerReserve);
    {
      TextWriter writer(*body);
      AppendScrape(writer, stat::Sources::FromEnvironment(),
                   {conf.MetricsExclude, conf.MetricsTextfileDir});
    }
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
  Metrics(ctx, conf);
}

}  // namespace orbisk::front::metrics
