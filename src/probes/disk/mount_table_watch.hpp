#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/disk/mount_rows.hpp"

namespace orbisk::probes::disk {

/// The mount table of process 1 for a caller that asks for it at every scrape, parsed anew only
/// when it may have changed. A descriptor of procfs' mount table reports a priority event
/// (POLLPRI) after every mount, unmount and remount in its namespace, so an unchanged table costs
/// one poll instead of the kernel writing it out and this process parsing it: the largest single
/// cost of a scrape, and more so on a host with hundreds of mounts.
///
/// One change comes without an event: a filesystem that the kernel itself turns read-only (after
/// I/O errors) shows it only in its line's superblock options. A caller that finds a read-only
/// filesystem through statfs where the row says otherwise calls Invalidate() and asks again.
/// A table that is not procfs' (a fixture tree, a copy) is read at every call, as is one whose
/// poll fails. Safe to use from several threads at once.
class MountTableWatch {
 public:
  struct Table {
    std::shared_ptr<const std::vector<MountRow>> rows;
    bool fresh = false;  ///< read at this call, not kept from an earlier one
  };

  MountTableWatch() = default;
  MountTableWatch(const MountTableWatch&) = delete;
  MountTableWatch& operator=(const MountTableWatch&) = delete;
  ~MountTableWatch();

  /// The process's.
  static MountTableWatch& Shared();

  /// The rows of `roots.Proc("1/mountinfo")`, or of `roots.Proc("1/mounts")` when that cannot be
  /// opened, as ParseMountRows gives them. Fails when neither can be read.
  Result<Table> Rows(const common::HostPaths& roots);

  /// The next call reads the table again.
  void Invalidate();

  /// How many times a table was read and parsed.
  std::uint64_t reads() const;

 private:
  Result<Table> ReadLocked(const std::string& path, bool mountinfo, bool keep);
  void CloseLocked();

  mutable std::mutex mutex_;
  int fd_ = -1;       // a kept procfs table, watched for changes
  std::string path_;  // what fd_ reads
  bool mountinfo_ = true;
  bool valid_ = false;  // rows_ is what fd_ read, and no event came since
  std::shared_ptr<const std::vector<MountRow>> rows_;
  std::uint64_t reads_ = 0;
};

}  // namespace orbisk::probes::disk
