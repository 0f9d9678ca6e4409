#include "metrics/handler.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "metrics/text_format.hpp"
#include "stat/metrics/collectors.hpp"
#include "stat/sources.hpp"

namespace orbisk::metrics {
namespace {

// Room for a typical answer (some tens of KiB: grows with processors, interfaces, disks) until
// the last answer's size is known; then that size and a little more, so that a large host's
// answer (a megabyte and more) is not copied over and over as it grows.
constexpr std::size_t kAnswerReserve = 65536;

std::size_t RoomFor(std::size_t last_size) {
  return std::max(kAnswerReserve, last_size + last_size / 8);
}

}  // namespace

http::Handler MetricsHandler(stat::metrics::ScrapeOptions options,
                             std::shared_ptr<const stat::HostRoot> host_root,
                             stat::metrics::ExtraFamilies extra) {
  auto shared = std::make_shared<const stat::metrics::ScrapeOptions>(std::move(options));
  auto extra_shared = std::make_shared<const stat::metrics::ExtraFamilies>(std::move(extra));
  auto last_size = std::make_shared<std::atomic<std::size_t>>(0);
  return [shared, host_root, extra_shared, last_size](http::Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    auto body = std::make_shared<std::string>();
    http::BlockingSteps steps;
    steps.first = [body, start, shared, host_root, extra_shared, last_size] {
      body->reserve(RoomFor(last_size->load(std::memory_order_relaxed)));
      {
        TextWriter writer(*body);
        stat::metrics::AppendScrape(writer, stat::Sources::FromEnvironment(host_root), *shared,
                                    *extra_shared);
      }
      AppendScrapeDuration(
          *body, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      last_size->store(body->size(), std::memory_order_relaxed);
      return false;  // no window: answer at once
    };
    ctx.Defer({std::move(steps),
               [body](http::Context& done) { done.Text(200, kContentType, std::move(*body)); }});
  };
}

}  // namespace orbisk::metrics
