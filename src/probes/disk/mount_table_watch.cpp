#include "probes/disk/mount_table_watch.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "probes/common/files.hpp"

namespace orbisk::probes::disk {
namespace {

bool OnProcfs(int fd) {
  struct ::statfs st;
  return ::fstatfs(fd, &st) == 0 && st.f_type == PROC_SUPER_MAGIC;
}

// The whole file from its start; 0 or the errno of the failed read.
int ReadFromStart(int fd, std::string& out) {
  out.clear();
  if (::lseek(fd, 0, SEEK_SET) != 0) return errno;
  return common::ReadAll(fd, out);
}

// True when the kernel reported a change since the last poll (or the poll itself failed).
bool ChangedSincePoll(int fd) {
  struct ::pollfd p {
    fd, POLLPRI, 0
  };
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

}  // namespace

MountTableWatch::~MountTableWatch() { CloseLocked(); }

MountTableWatch& MountTableWatch::Shared() {
  static MountTableWatch* const watch = new MountTableWatch();  // used until the process ends
  return *watch;
}

void MountTableWatch::Invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
}

std::uint64_t MountTableWatch::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

void MountTableWatch::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  valid_ = false;
  rows_.reset();
}

Result<MountTableWatch::Table> MountTableWatch::Rows(const common::HostPaths& roots) {
  std::lock_guard lock(mutex_);
  const std::string mountinfo = roots.Proc("1/mountinfo");
  if (fd_ >= 0) {
    const bool same_file = path_ == (mountinfo_ ? mountinfo : roots.Proc("1/mounts"));
    if (same_file && valid_ && !ChangedSincePoll(fd_)) return {{rows_, false}, {}};
    if (same_file) {
      auto table = ReadLocked(path_, mountinfo_, true);
      if (!table.err) return table;  // else the descriptor is closed: open the files anew
    }
    CloseLocked();
  }
  auto table = ReadLocked(mountinfo, true, false);
  if (!table.err) return table;
  return ReadLocked(roots.Proc("1/mounts"), false, false);
}

// Reads `path` through the kept descriptor (`keep`), or opens it, reads it, and keeps the
// descriptor when it is procfs'. The poll before a read takes the event that the read answers;
// a change after the poll comes as the next event.
Result<MountTableWatch::Table> MountTableWatch::ReadLocked(const std::string& path, bool mountinfo,
                                                           bool keep) {
  int fd = keep ? fd_ : common::OpenForReading(path);
  if (fd < 0) return {{}, Error::FromErrno("open", path, errno)};
  if (!keep && OnProcfs(fd)) {
    fd_ = fd;
    path_ = path;
    mountinfo_ = mountinfo;
    keep = true;
  }
  if (keep) (void)ChangedSincePoll(fd);
  std::string text;
  if (int err = ReadFromStart(fd, text); err != 0) {
    if (keep) {
      CloseLocked();
    } else {
      ::close(fd);
    }
    return {{}, Error::FromErrno("read", path, err)};
  }
  if (!keep) ::close(fd);
  ++reads_;
  auto rows = std::make_shared<const std::vector<MountRow>>(ParseMountRows(text, mountinfo));
  if (keep) {
    rows_ = rows;
    valid_ = true;
  }
  return {{std::move(rows), true}, {}};
}

}  // namespace orbisk::probes::disk
