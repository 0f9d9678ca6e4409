// The floor: the kernel work of one status sample and nothing else, in a loop. Every file the
// agent must read is opened, read into one buffer and closed; every kernel call it must make is
// made once; nothing is parsed beyond finding the mount points. What the agent spends above this
// is its own cost.
//
//   floor [--iterations N] [--batches B]   back to back: caches stay warm
//   floor --paced N                        N samples, 500 ms apart, as a client polling at
//                                          concurrency 1 makes the agent work: caches go cold
//
// Prints "floor_us=<median CPU microseconds per sample> wall_us=<median wall microseconds>".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

char buffer[1 << 16];

// Reads the whole file; returns the bytes read, or -1 when it cannot be opened.
long ReadWhole(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = 0;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    total += got;
  }
  ::close(fd);
  return total;
}

bool Exists(const char* path) {
  struct ::stat st;
  return ::stat(path, &st) == 0;
}

// The filesystem types whose mounts the status document leaves out without asking statfs.
bool Skipped(std::string_view type) {
  static constexpr std::array<std::string_view, 12> kSkipped{
      "devfs",  "tmpfs",   "devtmpfs", "none",    "proc",       "sysfs",
      "cgroup", "cgroup2", "pstore",   "debugfs", "securityfs", "autofs",
  };
  return std::find(kSkipped.begin(), kSkipped.end(), type) != kSkipped.end();
}

// The mount table, read once per sample, and statfs on "/" and on every mount of a type that is
// not skipped. Mount points are used as the table writes them (no octal escapes expected here).
long MountsAndStatfs() {
  long n = ReadWhole("/proc/1/mountinfo");
  if (n < 0) return 0;
  long calls = 0;
  struct ::statfs st;
  if (::statfs("/", &st) == 0) ++calls;
  std::string_view text(buffer, static_cast<std::size_t>(std::min<long>(n, sizeof buffer)));
  char mount_point[4096];
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // id parent major:minor root mount-point options ... - type source super-options
    std::size_t sep = line.find(" - ");
    if (sep == std::string_view::npos) continue;
    std::string_view type = line.substr(sep + 3);
    type = type.substr(0, type.find(' '));
    if (Skipped(type)) continue;
    std::string_view rest = line;
    for (int i = 0; i < 4; ++i) rest.remove_prefix(rest.find(' ') + 1);
    std::string_view point = rest.substr(0, rest.find(' '));
    if (point.size() >= sizeof mount_point) continue;
    std::memcpy(mount_point, point.data(), point.size());
    mount_point[point.size()] = '\0';
    if (::statfs(mount_point, &st) == 0) ++calls;
  }
  return calls;
}

long CountProcesses() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
  }
  ::closedir(dir);
  return count;
}

// One status sample's kernel work.
long Sample() {
  long sink = 0;
  // First samples, then the second ones.
  for (int i = 0; i < 2; ++i) {
    sink += ReadWhole("/proc/stat");
    sink += ReadWhole("/proc/net/dev");
  }
  sink += ReadWhole("/proc/meminfo");
  sink += ReadWhole("/proc/vmstat");
  struct ::sysinfo info;
  sink += ::sysinfo(&info);
  // Host name, kernel release, machine.
  struct ::utsname uts;
  for (int i = 0; i < 3; ++i) sink += ::uname(&uts);
  // The release files tested before Debian's, the LSB markers, and Debian's own.
  for (const char* path :
       {"/etc/oracle-release", "/etc/enterprise-release", "/etc/slackware-version",
        "/etc/debian_version", "/etc/lsb-release", "/usr/bin/lsb_release", "/usr/bin/raspi-config",
        "/sys/class/dmi/id/product_uuid"}) {
    sink += Exists(path);
  }
  sink += ReadWhole("/etc/debian_version");
  sink += ReadWhole("/etc/machine-id");
  sink += CountProcesses();
  sink += MountsAndStatfs();
  return sink;
}

double Seconds(clockid_t clock) {
  timespec ts;
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = 300;
  long batches = 7;
  long paced = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--batches") == 0) batches = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--paced") == 0) paced = std::atol(argv[i + 1]);
  }
  if (iterations <= 0 || batches <= 0 || paced < 0) {
    std::fprintf(stderr, "usage: floor [--iterations N] [--batches B] | floor --paced N\n");
    return 2;
  }
  volatile long sink = 0;
  if (paced > 0) {
    std::vector<double> cpu;
    std::vector<double> wall;
    for (long i = 0; i < paced; ++i) {
      ::usleep(500'000);
      double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
      double wall0 = Seconds(CLOCK_MONOTONIC);
      sink = sink + Sample();
      cpu.push_back((Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e6);
      wall.push_back((Seconds(CLOCK_MONOTONIC) - wall0) * 1e6);
    }
    std::printf("floor_us=%.1f wall_us=%.1f\n", Median(cpu), Median(wall));
    return 0;
  }
  for (int i = 0; i < 20; ++i) sink = sink + Sample();  // warm the caches

  std::vector<double> cpu;
  std::vector<double> wall;
  for (long b = 0; b < batches; ++b) {
    double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    double wall0 = Seconds(CLOCK_MONOTONIC);
    for (long i = 0; i < iterations; ++i) sink = sink + Sample();
    cpu.push_back((Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e6 /
                  static_cast<double>(iterations));
    wall.push_back((Seconds(CLOCK_MONOTONIC) - wall0) * 1e6 / static_cast<double>(iterations));
  }
  std::printf("floor_us=%.1f wall_us=%.1f\n", Median(cpu), Median(wall));
  return 0;
}
