#include "probes/net/net_class.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "probes/common/kept_files.hpp"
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

constexpr long kSysfsMagic = 0x62656572;

// One interface's folder while its attributes are read: `path` names it (ending in '/'), and
// its descriptor is opened only for attributes whose descriptors are not kept.
struct InterfaceFolder {
  int parent;
  const char* name;
  std::uint64_t identity;  // the entry's inode: tells one interface from a later one of its name
  std::string& path;
  int fd = -2;  // -2: not opened yet

  InterfaceFolder(int p, const char* n, std::uint64_t id, std::string& folder_path)
      : parent(p), name(n), identity(id), path(folder_path) {}
  InterfaceFolder(const InterfaceFolder&) = delete;
  InterfaceFolder& operator=(const InterfaceFolder&) = delete;
  ~InterfaceFolder() {
    if (fd >= 0) ::close(fd);
  }
  int Fd() {
    if (fd == -2) fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
  }

  // The attribute `attribute` without its trailing line feeds; false when it cannot be read
  // (sysfs answers EINVAL for what a down link cannot tell).
  bool Read(std::string_view attribute, std::string& out) {
    const std::size_t folder = path.size();
    path.append(attribute);
    const int err = common::KeptFiles::Shared().ReadAt(
        path, identity, common::KeptFiles::Extent::kAttribute, [this] { return Fd(); },
        path.c_str() + folder, out);
    path.resize(folder);
    if (err != 0) return false;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return true;
  }
};

// True when the entry `e` of the folder `dir` is a folder or a link to one: interfaces are links
// to their device folders, files such as bonding_masters are not. In sysfs every link of the
// class folder leads to a device folder, which spares a lookup per interface.
bool IsInterface(int dir, const ::dirent& e, bool sysfs) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type == DT_LNK && sysfs) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct ::stat st {};
  return ::fstatat(dir, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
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
  struct ::statfs fs {};
  const bool sysfs = ::fstatfs(::dirfd(dir.get()), &fs) == 0 && fs.f_type == kSysfsMagic;
  std::vector<NetClassStat> out;
  std::string path, text;
  while (const ::dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!IsInterface(::dirfd(dir.get()), *e, sysfs)) continue;
    path.assign(folder).append("/").append(name).append("/");
    InterfaceFolder iface(::dirfd(dir.get()), e->d_name, e->d_ino, path);
    NetClassStat s;
    s.name = name;
    for (std::size_t i = 0; i < kNetClassNumbers; ++i) {
      if (iface.Read(kNetClassNumberFiles[i], text)) s.numbers[i] = ParseNetClassNumber(text);
    }
    iface.Read("address", s.address);
    iface.Read("broadcast", s.broadcast);
    iface.Read("duplex", s.duplex);
    iface.Read("ifalias", s.ifalias);
    iface.Read("operstate", s.operstate);
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(),
            [](const NetClassStat& a, const NetClassStat& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

}  // namespace orbisk::probes::net
