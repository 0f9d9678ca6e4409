#include "status/handlers.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "http/envelope.hpp"
#include "stat/lsb_cache.hpp"
#include "stat/stat.hpp"
#include "status/status_json.hpp"

namespace orbisk::status {
namespace {

// Room for a typical answer (a few KiB: grows with processors, interfaces and partitions).
constexpr std::size_t kAnswerReserve = 8192;

// One request's samples and outcome, shared by the steps of its deferred work. The steps run
// one after the other, so no lock is needed.
struct StatCall {
  Result<stat::FirstSamples> first;
  Result<stat::StatusDocument> document;
};

void Stat(http::Context& ctx, const std::shared_ptr<stat::LsbCache>& lsb_cache,
          const std::shared_ptr<const probes::common::Invoke>& lsb_invoker,
          std::chrono::milliseconds window,
          const std::shared_ptr<const stat::HostRoot>& host_root) {
  // The window starts before the first samples, so their cost lies inside it.
  const auto window_end = std::chrono::steady_clock::now() + window;
  auto call = std::make_shared<StatCall>();
  http::BlockingSteps steps;
  steps.first = [call] {
    call->first = stat::TakeFirstSamples();
    if (call->first.err) call->document.err = call->first.err;
    return !call->first.err;  // an error in the first samples is answered at once
  };
  steps.wait_until = window_end;
  steps.second = [call, lsb_cache, lsb_invoker, host_root] {
    stat::Sources sources = stat::Sources::FromEnvironment(host_root);
    // lsb_release runs within the limits of this handler's waits.
    sources.lsb_release = [lsb_cache, lsb_invoker](const probes::common::Invoker&,
                                                   const std::string& program) {
      return lsb_cache->Run(*lsb_invoker, program);
    };
    call->document = stat::CompleteStat(call->first.value, sources);
  };
  http::DeferredWork work{std::move(steps), {}};
  work.finish = [call](http::Context& done) {
    if (call->document.err) {
      done.JSON(500, http::resp(false, "获取系统状态失败: " + call->document.err.message()));
      return;
    }
    done.JSONWrite(200, [&call](std::string& body) {
      body.reserve(kAnswerReserve);
      AppendStatusAnswer(body, call->document.value);
    });
  };
  ctx.Defer(std::move(work));
}

}  // namespace

http::Handler StatHandler(std::chrono::seconds lsb_cache, StatusWaits waits,
                          std::shared_ptr<const stat::HostRoot> host_root) {
  auto cache = std::make_shared<stat::LsbCache>(lsb_cache);
  auto invoker = std::make_shared<const probes::common::Invoke>(waits.lsb_release);
  return [cache, invoker, window = waits.window, host_root](http::Context& ctx) {
    Stat(ctx, cache, invoker, window, host_root);
  };
}

}  // namespace orbisk::status
