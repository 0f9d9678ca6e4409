#include "front/metrics/handler.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "front/metrics/collectors.hpp"
#include "front/metrics/families.hpp"
#include "front/metrics/text_format.hpp"
#include "stat/sources.hpp"

namespace orbisk::front::metrics {
namespace {

// Room for a typical answer (some tens of KiB: grows with processors, interfaces, disks).
constexpr std::size_t kAnswerReserve = 65536;

}  // namespace

http::Handler MetricsHandler(ScrapeOptions options) {
  auto shared = std::make_shared<const ScrapeOptions>(std::move(options));
  return [shared](http::Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    auto body = std::make_shared<std::string>();
    http::BlockingSteps steps;
    steps.first = [body, start, shared] {
      body->reserve(kAnswerReserve);
      {
        TextWriter writer(*body);
        AppendScrape(writer, stat::Sources::FromEnvironment(), *shared);
      }
      AppendScrapeDuration(
          *body, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return false;  // no window: answer at once
    };
    ctx.Defer({std::move(steps),
               [body](http::Context& done) { done.Text(200, kContentType, std::move(*body)); }});
  };
}

}  // namespace orbisk::front::metrics
