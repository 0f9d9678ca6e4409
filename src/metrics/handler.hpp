#pragma once

#include <memory>
#include <string_view>

#include "http/router.hpp"
#include "stat/host_root.hpp"
#include "stat/metrics/collectors.hpp"

namespace orbisk::metrics {

/// First label of the key-check line of /metrics.
inline constexpr std::string_view kMetricsKeyLabel = "指标请求密钥";

/// /metrics, after the key check: the figures in the text exposition format. One sample of every
/// probe is taken and written on the worker pool when the scrape arrives; there is no window to
/// wait for. With `host_root`, the filesystems' usage is asked below it. `extra` adds the agent's
/// further families (the push's report) after its own.
http::Handler MetricsHandler(stat::metrics::ScrapeOptions options,
                             std::shared_ptr<const stat::HostRoot> host_root = nullptr,
                             stat::metrics::ExtraFamilies extra = {});

}  // namespace orbisk::metrics
