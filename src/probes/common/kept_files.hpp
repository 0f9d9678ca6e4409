#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orbisk::probes::common {

/// Descriptors of the kernel's generated files (procfs and sysfs) kept open from one round of
/// reads to the next. The kernel makes a generated file's text anew at every read from offset 0,
/// so a kept descriptor gives the same bytes as a fresh open, at a fraction of the cost: opening
/// and closing a sysfs attribute costs three times its read. Files of other filesystems (a
/// fixture tree, a copy of /proc) are opened, read and closed every time, as before.
///
/// A descriptor is kept with an identity that the caller gives, the inode of the folder entry
/// that led to the file (an interface's link in /sys/class/net): a different identity under the
/// same path is another object of the same name, and its file is opened anew. A descriptor whose
/// read fails (a removed device answers ENODEV) is closed and the path opened again, and one not
/// read during the last two rounds is closed, so that files that went away do not pile up.
///
/// A whole file's first read asks for what the last read of the same descriptor gave, and a bit
/// more, so that a file that keeps its size comes in one read and the read that finds its end.
///
/// Each kept descriptor holds about 4 KiB of kernel memory (its page of text); the capacity bounds
/// them. Safe to use from several threads at once: a whole file is read in several reads, so a
/// descriptor that another thread is reading is not shared; the second reader opens the file
/// anew.
class KeptFiles {
 public:
  /// Keeps at most `capacity` descriptors.
  explicit KeptFiles(std::size_t capacity);
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;
  ~KeptFiles();

  /// The process's: at most kMaxShared descriptors, and at most half the soft limit on open
  /// descriptors, so that the server's connections keep the other half. Half of a limit of 20,000
  /// still keeps every attribute of a node with 400 interfaces.
  static KeptFiles& Shared();
  static constexpr std::size_t kMaxShared = 16384;

  /// How much of a file one call reads.
  enum class Extent {
    kAttribute,  // one read of at most a page: a sysfs attribute is never longer
    kWhole,      // reads until the end, at most kMaxReadBytes
  };

  /// Reads the file at `path` into `out` (replacing what it held). Returns 0, or the errno of
  /// the failed open or read (then `out` is empty; `failed_open`, when given, tells which).
  /// Opened without blocking, so that a FIFO below a wrong root reads as empty instead of holding
  /// the caller.
  int Read(const std::string& path, std::uint64_t identity, Extent extent, std::string& out,
           bool* failed_open = nullptr);

  /// The same, opening a file that is not kept as `name` relative to the open folder `dir`,
  /// which `path` names too: a lookup of one name instead of the whole path. `dir` is called for
  /// that folder only then, and returns -1 when it cannot be opened.
  template <class DirFn>
  int ReadAt(const std::string& path, std::uint64_t identity, Extent extent, DirFn&& dir,
             const char* name, std::string& out) {
    if (int err = 0; ReadKept(path, identity, extent, out, err)) return err;
    return ReadOpened(OpenAt(dir(), name), path, identity, extent, out);
  }

  /// Starts a round of reads (a scrape): descriptors not read in this round or the one before
  /// are closed first.
  void BeginRound();

  /// Descriptors kept now.
  std::size_t size() const;

 private:
  struct Descriptor {
    int fd;
    std::atomic<bool> busy{false};     // a whole file's reads are under way
    std::atomic<std::size_t> size{0};  // what the last whole read gave
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
  };
  struct Entry {
    std::shared_ptr<Descriptor> descriptor;
    std::uint64_t identity = 0;
    std::uint64_t round = 0;  // the last round that read it
  };
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // Reads `path` through its kept descriptor: true with `err` set when there was one and it
  // answered; false when the file must be opened.
  bool ReadKept(const std::string& path, std::uint64_t identity, Extent extent, std::string& out,
                int& err);
  // Reads the just opened `fd` (-1 with errno set when the open failed) and keeps it, or closes
  // it.
  int ReadOpened(int fd, const std::string& path, std::uint64_t identity, Extent extent,
                 std::string& out, bool* failed_open = nullptr);
  static int OpenAt(int dir, const char* name);
  bool HasRoom() const;

  // The kept descriptor of `path` for `identity`, marked as read in this round; null when none.
  std::shared_ptr<Descriptor> Find(const std::string& path, std::uint64_t identity);
  // Keeps `fd` for `path` when there is room; false when the caller must close it.
  bool Keep(const std::string& path, std::uint64_t identity, int fd, std::size_t size);
  void Forget(const std::string& path);
  using Entries = std::unordered_map<std::string, Entry, PathHash, std::equal_to<>>;
  // Erases the entry, keeping read_in_round_ exact.
  void Erase(Entries::iterator it);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::uint64_t round_ = 1;
  std::size_t read_in_round_ = 0;  // entries read in round_ (or kept in it)
  Entries entries_;
};

}  // namespace orbisk::probes::common
