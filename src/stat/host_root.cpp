#include "stat/host_root.hpp"

namespace orbisk::stat {

Result<std::shared_ptr<const HostRoot>> HostRoot::Open(const std::string& path) {
  auto statfs = probes::disk::RootedStatfs::Open(path);
  if (statfs.err) return {nullptr, std::move(statfs.err)};
  return {std::make_shared<const HostRoot>(std::move(statfs.value)), {}};
}

HostRoot::HostRoot(std::shared_ptr<const probes::disk::RootedStatfs> statfs)
    : statfs_(std::move(statfs)),
      // The helpers hold the function, and may outlive this object while a call hangs: the
      // function keeps the folder open for them.
      usage_([held = statfs_](const char* path, struct ::statfs* out) {
        return held->Statfs(path, out);
      }) {}

std::vector<Result<probes::disk::UsageStat>> HostRoot::UsageAll(
    const std::vector<std::string>& paths) const {
  return usage_.UsageAll(paths);
}

probes::disk::UsagePieces HostRoot::Pieces(const std::vector<std::string>& paths) const {
  return usage_.Pieces(paths);
}

}  // namespace orbisk::stat
