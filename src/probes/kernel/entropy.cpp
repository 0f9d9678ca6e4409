/*
 * Reads two one-number files below the proc root into one record. The first file that cannot be
 * read or parsed ends the loop, so the caller gets both figures or an error.
 */
#include "probes/common/files.hpp"
#include "probes/kernel/kernel.hpp"

namespace orbisk::probes::kernel {

Result<EntropyStat> ReadEntropy(const common::HostPaths& roots) {
  EntropyStat out;
  for (auto [file, figure] : {std::pair{"entropy_avail", &out.available_bits},
                              std::pair{"poolsize", &out.pool_size_bits}}) {
    auto text = common::ReadFile(roots.Proc("sys/kernel/random", file));
    if (text.err) return {{}, std::move(text.err)};
    auto value = ParseSingleNumber(text.value);
    if (value.err) return {{}, std::move(value.err)};
    *figure = value.value;
  }
  return {out, {}};
}

}  // namespace orbisk::probes::kernel
