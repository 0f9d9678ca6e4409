// The input as the output of df -k -P.
// fuzz-max-len: 4096

#include <cstddef>
#include <cstdint>

#include "stat/disk_report.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto usage = orbisk::stat::parseDfOutput(orbisk::fuzz::AsText(data, size));
  if (usage.err) {
    FUZZ_CHECK(usage.err.message() == "df命令输出格式不正确" ||
               usage.err.message() == "df命令输出字段不足");
    FUZZ_CHECK(usage.value.total == 0 && usage.value.used == 0 && usage.value.free == 0);
    return 0;
  }
  // The columns count 1024-byte blocks.
  FUZZ_CHECK(usage.value.total % 1024 == 0 && usage.value.used % 1024 == 0 &&
             usage.value.free % 1024 == 0);
  return 0;
}
