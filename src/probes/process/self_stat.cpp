#include <dirent.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <array>
#include <cerrno>

#include "probes/common/files.hpp"
#include "probes/common/open_dir.hpp"
#include "probes/common/text.hpp"
#include "probes/cpu/detail.hpp"
#include "probes/mem/detail.hpp"
#include "probes/process/process.hpp"

namespace orbisk::probes::process {
namespace {

// Seconds on a clock, as a double.
double ClockSeconds(clockid_t clock) {
  struct timespec ts;
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

namespace detail {

Result<PidStat> parsePidStat(std::string_view text, double tick_rate) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return {{}, Error::New("wrong stat format")};
  // After the name: state (field 3) ... utime (14), stime (15), starttime (22), vsize (23),
  // rss (24).
  std::array<std::string_view, 22> fields;
  if (common::FieldsInto(text.substr(close + 1), fields) < fields.size()) {
    return {{}, Error::New("wrong stat format")};
  }
  std::array<std::uint64_t, 5> numbers{};
  // The first field after the name is number 3, so an index is the field number less 3: utime, 14,
  // sits at 11 and rss, 24, at 21. That makes 22 slots just enough.
  constexpr std::array<std::size_t, 5> kAt{11, 12, 19, 20, 21};
  for (std::size_t i = 0; i < kAt.size(); ++i) {
    auto value = common::ParseUint64(fields[kAt[i]]);
    if (value.err) return {{}, std::move(value.err)};
    numbers[i] = value.value;
  }
  PidStat out;
  // At 100 ticks per second, 250 ticks are 2.5 seconds; tick_rate must not be 0.
  out.UserSeconds = static_cast<double>(numbers[0]) / tick_rate;
  out.SystemSeconds = static_cast<double>(numbers[1]) / tick_rate;
  out.StartSinceBoot = static_cast<double>(numbers[2]) / tick_rate;
  out.VirtualBytes = numbers[3];
  out.ResidentPages = numbers[4];
  return {out, {}};
}

Result<std::uint64_t> countOpenFDs(const std::string& fd_dir) {
  // On procfs the folder's size is its count of descriptors (Linux 6.2 and later; 0 before): a
  // status query instead of a listing, which costs the kernel an entry per descriptor.
  struct ::statfs fs {};
  struct ::stat st {};
  if (::statfs(fd_dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC &&
      ::stat(fd_dir.c_str(), &st) == 0 && st.st_size > 0) {
    return {static_cast<std::uint64_t>(st.st_size), {}};
  }
  OpenDir dir(::opendir(fd_dir.c_str()));
  if (dir.get() == nullptr) return {0, Error::FromErrno("open", fd_dir, errno)};
  const std::string own = std::to_string(::dirfd(dir.get()));
  std::uint64_t count = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return {0, Error::FromErrno("readdirent", fd_dir, errno)};
      return {count, {}};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == own) continue;
    ++count;
  }
}

Result<SelfStat> readSelf(const std::string& proc_root) {
  auto text = common::ReadFile(proc_root + "/self/stat");
  if (text.err) return {{}, std::move(text.err)};
  auto stat = parsePidStat(text.value, cpu::detail::tickRate());
  if (stat.err) return {{}, std::move(stat.err)};
  auto fds = countOpenFDs(proc_root + "/self/fd");
  if (fds.err) return {{}, std::move(fds.err)};

  SelfStat out;
  out.CPUSeconds = stat.value.UserSeconds + stat.value.SystemSeconds;
  out.ResidentBytes = stat.value.ResidentPages * mem::detail::pageSize();
  out.VirtualBytes = stat.value.VirtualBytes;
  out.OpenFDs = fds.value;
  struct ::rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) out.MaxFDs = limit.rlim_cur;
  // Unlimited is the largest value the limit can hold, as the kernel shows it.
  if (::getrlimit(RLIMIT_AS, &limit) == 0) out.MaxVirtualBytes = limit.rlim_cur;
  // The start is counted in ticks since boot on the clock that includes suspend; the wall time
  // less how long ago that was needs no boot time from a file.
  out.StartTime =
      ClockSeconds(CLOCK_REALTIME) - (ClockSeconds(CLOCK_BOOTTIME) - stat.value.StartSinceBoot);
  return {out, {}};
}

}  // namespace detail

Result<SelfStat> Self() { return detail::readSelf("/proc"); }

}  // namespace orbisk::probes::process
