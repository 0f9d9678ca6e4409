#include "probes/common/kept_files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "probes/common/files.hpp"

namespace orbisk::probes::common {
namespace {

// The filesystems whose files the kernel generates at each read (statfs(2)).
constexpr long kProcMagic = 0x9fa0;
constexpr long kSysfsMagic = 0x62656572;

constexpr std::size_t kPage = 4096;

// A first read that came back shorter than it asked and than this is the whole file, with no
// read to look for the end: a file the kernel generates stops short of the size asked only at
// its end, or when its next record does not fit in the page it fills, and the records of its
// tables are lines far shorter than a quarter of a page (a file of one record comes whole, a
// regular file ends where a read stops short). The look costs most for the socket tables
// (/proc/net/udp), where each read walks the whole hash table.
constexpr std::size_t kWholeBelow = kPage - kPage / 4;

// What a file that stays valid answers when it has nothing to tell now: a link that is down
// cannot tell its carrier or speed (EINVAL), a device may have no value set (ENODATA).
bool Unanswered(int err) { return err == EINVAL || err == ENODATA; }

bool Generated(int fd) {
  struct ::statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == kProcMagic || fs.f_type == kSysfsMagic;
}

int OpenNonBlocking(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// pread, again after a signal; the count, or -1 with errno set.
ssize_t ReadAt(int fd, char* into, std::size_t size, std::size_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, into, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

// Reads from offset 0: one read of at most a page, or up to the end. The first read asks for
// `expected` bytes, an eighth and a page more (16 KiB when nothing is expected), so that a file
// that keeps its size comes in one read. After a read that came back short, the end is looked
// for with a page-sized read into a buffer of its own: `out` grows only by what came, and the
// kernel, which takes a buffer as large as the request for a sysctl file, is asked for little.
// A table of many records comes a page at a time, so while a read fills what it asked for, the
// next asks for the rest at once. Returns 0 or an errno.
int ReadFrom(int fd, KeptFiles::Extent extent, std::string& out, std::size_t expected = 0) {
  out.clear();
  if (extent == KeptFiles::Extent::kAttribute) {
    char buf[kPage];
    const ssize_t got = ReadAt(fd, buf, sizeof buf, 0);
    if (got < 0) return errno;
    out.assign(buf, static_cast<std::size_t>(got));
    return 0;
  }
  std::size_t chunk = expected == 0 ? 4 * kPage : expected + expected / 8 + kPage;
  bool came_short = false;
  while (out.size() < kMaxReadBytes) {
    const std::size_t at = out.size();
    ssize_t got;
    std::size_t want;
    if (came_short) {
      char probe[kPage];
      want = std::min(sizeof probe, kMaxReadBytes - at);
      got = ReadAt(fd, probe, want, at);
      if (got > 0) out.append(probe, static_cast<std::size_t>(got));
    } else {
      want = std::min(chunk, kMaxReadBytes - at);
      out.resize(at + want);
      got = ReadAt(fd, out.data() + at, want, at);
      out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    if (got <= 0) {
      if (got < 0) {
        const int err = errno;
        out.clear();
        return err;
      }
      return 0;
    }
    came_short = static_cast<std::size_t>(got) < want;
    if (came_short && at == 0 && out.size() < kWholeBelow) return 0;
    chunk = std::max(std::min<std::size_t>(chunk * 2, std::size_t{1} << 20),
                     expected > out.size() ? expected - out.size() + kPage : 0);
  }
  out.clear();
  return EFBIG;
}

}  // namespace

KeptFiles::Descriptor::~Descriptor() { ::close(fd); }

KeptFiles::KeptFiles(std::size_t capacity) : capacity_(capacity) {}

KeptFiles::~KeptFiles() = default;

KeptFiles& KeptFiles::Shared() {
  static KeptFiles* shared = [] {
    std::size_t capacity = kMaxShared;
    ::rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      capacity = std::min<std::size_t>(capacity, static_cast<std::size_t>(limit.rlim_cur) / 2);
    }
    return new KeptFiles(capacity);  // never destroyed: pool threads may read at exit
  }();
  return *shared;
}

int KeptFiles::Read(const std::string& path, std::uint64_t identity, Extent extent,
                    std::string& out, bool* failed_open) {
  if (int err = 0; ReadKept(path, identity, extent, out, err)) return err;
  return ReadOpened(OpenNonBlocking(path), path, identity, extent, out, failed_open);
}

bool KeptFiles::ReadKept(const std::string& path, std::uint64_t identity, Extent extent,
                         std::string& out, int& err) {
  auto kept = Find(path, identity);
  if (!kept) return false;
  // Reads of a whole file by two threads at once would each continue from where the other's
  // left the kernel's iterator: the second opens its own.
  const bool whole = extent == Extent::kWhole;
  if (whole && kept->busy.exchange(true, std::memory_order_acquire)) return false;
  err = ReadFrom(kept->fd, extent, out, kept->size.load(std::memory_order_relaxed));
  if (whole) {
    kept->size.store(out.size(), std::memory_order_relaxed);
    kept->busy.store(false, std::memory_order_release);
  }
  if (err == 0 || Unanswered(err)) return true;
  Forget(path);  // gone or broken: open it anew
  return false;
}

int KeptFiles::ReadOpened(int fd, const std::string& path, std::uint64_t identity, Extent extent,
                          std::string& out, bool* failed_open) {
  if (failed_open != nullptr) *failed_open = fd < 0;
  if (fd < 0) {
    const int err = errno;
    out.clear();
    return err;
  }
  const int err = ReadFrom(fd, extent, out);
  const bool keep = (err == 0 || Unanswered(err)) && HasRoom() && Generated(fd);
  if (!keep || !Keep(path, identity, fd, out.size())) ::close(fd);
  return err;
}

int KeptFiles::OpenAt(int dir, const char* name) {
  if (dir < 0) {
    errno = EBADF;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool KeptFiles::HasRoom() const {
  std::lock_guard lock(mutex_);
  return entries_.size() < capacity_;
}

void KeptFiles::BeginRound() {
  std::lock_guard lock(mutex_);
  // When every descriptor was read in the round that ends, none is closed: no walk over them.
  const bool all_read = read_in_round_ == entries_.size();
  ++round_;
  read_in_round_ = 0;
  if (all_read) return;
  std::erase_if(entries_, [this](const auto& kv) { return kv.second.round + 1 < round_; });
}

std::size_t KeptFiles::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<KeptFiles::Descriptor> KeptFiles::Find(const std::string& path,
                                                       std::uint64_t identity) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  if (it->second.identity != identity) {
    Erase(it);  // another object under the same name
    return nullptr;
  }
  if (it->second.round != round_) {
    it->second.round = round_;
    ++read_in_round_;
  }
  return it->second.descriptor;
}

bool KeptFiles::Keep(const std::string& path, std::uint64_t identity, int fd, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= capacity_) return false;
  auto [it, inserted] = entries_.try_emplace(path);
  if (!inserted) return false;  // another thread kept it meanwhile
  it->second = {std::make_shared<Descriptor>(fd), identity, round_};
  it->second.descriptor->size.store(size, std::memory_order_relaxed);
  ++read_in_round_;
  return true;
}

void KeptFiles::Forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(path); it != entries_.end()) Erase(it);
}

void KeptFiles::Erase(Entries::iterator it) {
  if (it->second.round == round_) --read_in_round_;
  entries_.erase(it);
}

}  // namespace orbisk::probes::common
