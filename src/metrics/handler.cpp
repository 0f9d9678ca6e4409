#include "metrics/handler.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "metrics/text_format.hpp"
#include "stat/metrics/collectors.hpp"
#include "stat/sources.hpp"

namespace orbisk::metrics {
namespace {

// Room for a typical answer (some tens of KiB: grows with processors, interfaces, disks).
constexpr std::size_t kAnswerReserve = 65536;

}  // namespace

http::Handler MetricsHandler(stat::metrics::ScrapeOptions options,
                             std::shared_ptr<const stat::HostRoot> host_root,
                             stat::metrics::ExtraFamilies extra) {
  auto shared = std::make_shared<const stat::metrics::ScrapeOptions>(std::move(options));
  auto extra_shared = std::make_shared<const stat::metrics::ExtraFamilies>(std::move(extra));
  return [shared, host_root, extra_shared](http::Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    auto body = std::make_shared<std::string>();
    http::BlockingSteps steps;
    steps.first = [body, start, shared, host_root, extra_shared] {
      body->reserve(kAnswerReserve);
      {
        TextWriter writer(*body);
        stat::metrics::AppendScrape(writer, stat::Sources::FromEnvironment(host_root), *shared,
                                    *extra_shared);
      }
      AppendScrapeDuration(
          *body, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return false;  // no window: answer at once
    };
    ctx.Defer({std::move(steps),
               [body](http::Context& done) { done.Text(200, kContentType, std::move(*body)); }});
  };
}

}  // namespace orbisk::metrics
