#include "probes/net/net_class.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "probes/common/open_dir.hpp"

namespace orbisk::probes::net {

const std::array<std::string_view, kNetClassNumbers> kNetClassNumberFiles{{
    "addr_assign_type",
    "carrier",
    "carrier_changes",
    "carrier_down_count",
    "carrier_up_count",
    "dev_id",
    "dormant",
    "flags",
    "ifindex",
    "iflink",
    "link_mode",
    "mtu",
    "name_assign_type",
    "netdev_group",
    "speed",
    "tx_queue_len",
    "type",
}};

namespace {

// The attribute file `name` of the folder `dir`, without its trailing line feed; false when it
// cannot be opened or read (sysfs answers EINVAL for what a down link cannot tell).
bool ReadAttribute(int dir, const char* name, std::string& out) {
  int fd;
  do {
    fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char buf[4096];  // a sysfs attribute is at most a page
  ssize_t got;
  do {
    got = ::read(fd, buf, sizeof buf);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return false;
  std::string_view text(buf, static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n')) text.remove_suffix(1);
  out.assign(text);
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseNetClassNumber(std::string_view text) {
  if (text.empty()) return 0;
  std::int64_t value = 0;
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

Result<std::vector<NetClassStat>> ReadNetClass(const common::HostPaths& roots) {
  const std::string folder = roots.Sys("class/net");
  OpenDir dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return {{}, Error::FromErrno("open", folder, errno)};
  std::vector<NetClassStat> out;
  std::string text;
  while (const ::dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Interfaces are links to their device folders; files such as bonding_masters are not.
    const int iface = ::openat(::dirfd(dir.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iface < 0) continue;
    NetClassStat s;
    s.name = name;
    for (std::size_t i = 0; i < kNetClassNumbers; ++i) {
      if (ReadAttribute(iface, kNetClassNumberFiles[i].data(), text)) {
        s.numbers[i] = ParseNetClassNumber(text);
      }
    }
    ReadAttribute(iface, "address", s.address);
    ReadAttribute(iface, "broadcast", s.broadcast);
    ReadAttribute(iface, "duplex", s.duplex);
    ReadAttribute(iface, "ifalias", s.ifalias);
    ReadAttribute(iface, "operstate", s.operstate);
    ::close(iface);
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(),
            [](const NetClassStat& a, const NetClassStat& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

}  // namespace orbisk::probes::net
