#include "probes/disk/bounded_usage.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "probes/disk/disk_linux.hpp"

namespace orbisk::probes::disk {
namespace {

// One statfs call handed to a helper thread; guarded by the state's mutex.
struct PendingCall {
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  int err = 0;
  struct ::statfs figures {};
};

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

struct BoundedUsage::State {
  StatfsFunc statfs_func;
  std::chrono::milliseconds timeout;
  std::mutex mu;
  std::multiset<std::string> stuck;  // one entry per abandoned call that has not returned
  std::size_t pending = 0;           // helper threads still running
};

BoundedUsage::BoundedUsage(StatfsFunc statfs_func, std::chrono::milliseconds timeout)
    : state_(std::make_shared<State>()) {
  state_->statfs_func = std::move(statfs_func);
  state_->timeout = timeout;
}

Result<UsageStat> BoundedUsage::Usage(const std::string& path) const {
  const std::string timed_out =
      "statfs " + path + ": timed out after " + DurationText(state_->timeout);
  std::unique_lock lock(state_->mu);
  if (state_->stuck.contains(path)) {
    return {{}, Error::New(timed_out + " and has not returned yet")};
  }

  auto call = std::make_shared<PendingCall>();
  try {
    std::thread([state = state_, call, path] {
      struct ::statfs figures {};
      int rc = state->statfs_func(path.c_str(), &figures);
      int err = rc == 0 ? 0 : errno;
      std::lock_guard guard(state->mu);
      call->rc = rc;
      call->err = err;
      call->figures = figures;
      call->done = true;
      if (call->abandoned) state->stuck.erase(state->stuck.find(path));
      --state->pending;
      call->done_cv.notify_one();
    }).detach();
  } catch (const std::system_error& e) {
    return {{}, Error::New("statfs " + path + ": " + e.what())};
  }
  ++state_->pending;

  if (!call->done_cv.wait_for(lock, state_->timeout, [&] { return call->done; })) {
    call->abandoned = true;
    state_->stuck.insert(path);
    return {{}, Error::New(timed_out)};
  }
  if (call->rc != 0) return {{}, Error::FromErrno("statfs", path, call->err)};
  return {detail::usageFromStatfs(path, call->figures), {}};
}

bool BoundedUsage::Stuck(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  return state_->stuck.contains(path);
}

std::size_t BoundedUsage::Pending() const {
  std::lock_guard lock(state_->mu);
  return state_->pending;
}

BoundedUsage& DefaultBoundedUsage() {
  static BoundedUsage usage(
      [](const char* path, struct ::statfs* out) { return ::statfs(path, out); });
  return usage;
}

}  // namespace orbisk::probes::disk
