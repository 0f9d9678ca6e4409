#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "http/router.hpp"
#include "probes/common/command.hpp"
#include "stat/host_root.hpp"

namespace orbisk::status {

/// First label of the key-check line of /stat (/walled has the common one).
inline constexpr std::string_view kStatusKeyLabel = "请求头密钥";

/// The waits of a status request; the defaults are the shipped ones (tests shorten them).
struct StatusWaits {
  /// The second samples are taken this long after the request began (stat::kWindow).
  std::chrono::milliseconds window{500};
  /// The bounds of a run of lsb_release.
  probes::common::CommandLimits lsb_release{};
};

/// /stat and /walled: answers with the status document, 200 with the document in the envelope, or
/// 500 with "获取系统状态失败: " and the failing probe's message. The sampling window runs on a
/// timer and the blocking probe work on the worker pool, so the request holds no thread while it
/// waits. The documents of every copy of the handler share one cache of lsb_release's answers,
/// which keeps a successful answer for `lsb_cache` (lsb_cache_seconds; zero keeps none). With
/// `host_root`, the partitions' usage is asked below it.
http::Handler StatHandler(std::chrono::seconds lsb_cache, StatusWaits waits,
                          std::shared_ptr<const stat::HostRoot> host_root = nullptr);

}  // namespace orbisk::status
