#include "probes/cpu/cpufreq.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/ascii.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/open_dir.hpp"
#include "probes/common/sysfs_attribute.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::cpu {

const std::array<std::string_view, kCpufreqFigures> kCpufreqFiles{{
    "cpuinfo_cur_freq",
    "cpuinfo_max_freq",
    "cpuinfo_min_freq",
    "scaling_cur_freq",
    "scaling_max_freq",
    "scaling_min_freq",
}};

namespace {

using Figures = std::array<std::optional<std::uint64_t>, kCpufreqFigures>;

// "cpu" and digits only: cpufreq, cpuidle and the like are folders of the same place.
bool IsProcessorFolder(std::string_view name) {
  if (name.size() <= 3 || !name.starts_with("cpu")) return false;
  return std::all_of(name.begin() + 3, name.end(), base::IsDigit);
}

// The figures of one cpufreq folder, nothing when it is no folder; the first file that holds no
// number goes to `err`.
std::optional<Figures> ReadFigures(const std::string& folder, Error& err) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Figures out{};
  std::string text;
  for (std::size_t i = 0; i < kCpufreqFigures; ++i) {
    if (!common::ReadAttributeAt(fd, kCpufreqFiles[i].data(), text)) continue;
    out[i] = ParseCpufreqKhz(text);
    if (!out[i] && !err) {
      err = Error::New(folder + "/" + std::string(kCpufreqFiles[i]) + ": not a frequency: \"" +
                       std::string(common::TrimSpace(text)) + "\"");
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::uint64_t> ParseCpufreqKhz(std::string_view text) {
  std::uint64_t value = 0;
  if (!common::ToUint64(common::TrimSpace(text), value)) return std::nullopt;
  return value;
}

Result<std::vector<CpufreqStat>> ReadCpufreq(const common::HostPaths& roots) {
  const std::string folder = roots.Sys("devices/system/cpu");
  std::vector<CpufreqStat> out;
  OpenDir dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return {std::move(out), {}};
  std::vector<std::string> processors;
  while (const ::dirent* e = ::readdir(dir.get())) {
    if (IsProcessorFolder(e->d_name)) processors.emplace_back(e->d_name + 3);
  }
  std::sort(processors.begin(), processors.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });

  // Processors that share a policy link to one folder: read once, known by its inode. A status
  // query through the link costs one lookup, where resolving the whole path costs one per element.
  Error err;
  std::map<std::pair<::dev_t, ::ino_t>, std::optional<Figures>> policies;
  const int folder_fd = ::dirfd(dir.get());
  for (std::string& number : processors) {
    const std::string entry = "cpu" + number + "/cpufreq";
    struct ::stat st {};
    if (::fstatat(folder_fd, entry.c_str(), &st, 0) != 0) continue;  // offline, or no driver
    auto policy = policies.find({st.st_dev, st.st_ino});
    if (policy == policies.end()) {
      policy =
          policies.emplace(std::pair{st.st_dev, st.st_ino}, ReadFigures(folder + "/" + entry, err))
              .first;
    }
    if (policy->second) out.push_back({std::move(number), *policy->second});
  }
  return {std::move(out), std::move(err)};
}

}  // namespace orbisk::probes::cpu
