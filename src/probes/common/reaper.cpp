#include "probes/common/reaper.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orbisk::probes::common {
namespace {

using namespace std::chrono_literals;

// A killed process usually ends within milliseconds of waking; one that sleeps on is looked at
// less and less often.
constexpr std::chrono::milliseconds kFirstPause = 10ms;
constexpr std::chrono::milliseconds kLongestPause = 1000ms;

struct Reaper {
  std::mutex mutex;
  std::condition_variable handed_over;
  std::vector<pid_t> children;                    // guarded by mutex
  std::chrono::milliseconds pause = kFirstPause;  // guarded by mutex
  bool running = false;                           // guarded by mutex
};

// Never destroyed: its thread may still be looking at a child while the process exits.
Reaper& TheReaper() {
  static Reaper* reaper = new Reaper;
  return *reaper;
}

// True once `pid` is reaped, or is no child of this process to reap.
bool Reaped(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  return got == pid || got < 0;
}

void ReapLoop(Reaper& reaper) {
  std::unique_lock lock(reaper.mutex);
  for (;;) {
    reaper.handed_over.wait(lock, [&reaper] { return !reaper.children.empty(); });
    std::erase_if(reaper.children, Reaped);
    if (reaper.children.empty()) continue;
    const auto pause = reaper.pause;
    reaper.pause = std::min(reaper.pause * 2, kLongestPause);
    reaper.handed_over.wait_for(lock, pause);
  }
}

}  // namespace

void ReapInBackground(pid_t pid) {
  Reaper& reaper = TheReaper();
  std::lock_guard lock(reaper.mutex);
  reaper.children.push_back(pid);
  reaper.pause = kFirstPause;
  if (!reaper.running) {
    try {
      std::thread(ReapLoop, std::ref(reaper)).detach();
      reaper.running = true;
    } catch (const std::system_error&) {
      // No thread now (out of threads or memory): the child waits, unreaped, for the next one
      // handed over, which tries again.
    }
  }
  reaper.handed_over.notify_one();
}

}  // namespace orbisk::probes::common
