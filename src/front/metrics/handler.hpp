#pragma once

#include "front/conf.hpp"
#include "front/router.hpp"

namespace orbisk::front::metrics {

/// The only handler of /metrics after the recovery handler: the key check with its own console
/// label, then the figures in the text exposition format. A wrong key is answered at once, without
/// sampling. One sample of every probe is taken and written on the worker pool when the scrape
/// arrives; there is no window to wait for.
void MetricsWithKeyCheck(Context& ctx, const Conf& conf);

}  // namespace orbisk::front::metrics
