#include "probes/host/timex.hpp"

#include <sys/timex.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace orbisk::probes::host {

Result<TimexStat> Timex() {
  struct ::timex t {};
  t.modes = 0;  // read only
  const int state = ::adjtimex(&t);
  if (state < 0) return {{}, Error::FromErrno("adjtimex", "", errno)};
  TimexStat out;
  out.nano = (t.status & STA_NANO) != 0;
  out.synced = state != TIME_ERROR;
  out.offset = t.offset;
  out.freq = t.freq;
  out.maxerror = t.maxerror;
  out.esterror = t.esterror;
  out.constant = t.constant;
  out.tick = t.tick;
  out.ppsfreq = t.ppsfreq;
  out.jitter = t.jitter;
  out.shift = t.shift;
  out.stabil = t.stabil;
  out.jitcnt = t.jitcnt;
  out.calcnt = t.calcnt;
  out.errcnt = t.errcnt;
  out.stbcnt = t.stbcnt;
  out.tai = t.tai;
  out.status = t.status;
  return {out, {}};
}

Result<TimeZoneStat> LocalTimeZone() {
  // tm_zone points into the C library's own zone strings, which another thread's conversion may
  // be setting up at that moment (a scrape and the push's sampling run side by side): the call
  // and the copy of the name are made one at a time.
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> lock(one_at_a_time);
  const std::time_t now = std::time(nullptr);
  struct ::tm local {};
  if (::localtime_r(&now, &local) == nullptr) return {{}, Error::New("localtime: failed")};
  return {{local.tm_zone != nullptr ? local.tm_zone : "", local.tm_gmtoff}, {}};
}

}  // namespace orbisk::probes::host
