// The input as the lines of each distribution release file, through all five parsers.
// fuzz-seeds: etc/redhat-release etc/system-release etc/centos-release etc/oracle-release
// fuzz-seeds: etc/alpine-release etc/SuSE-release etc/slackware-version etc/gentoo-release
// fuzz-max-len: 4096

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "probes/common/text.hpp"
#include "probes/host/platform.hpp"
#include "probes/host/release_files.hpp"
#include "support/check.hpp"
#include "support/input.hpp"

namespace {

// Runs the same lines through the Red Hat, SUSE and Slackware readers and checks the shape of each
// answer rather than its exact value. The expected text is built from the lines joined without
// separators and put in lower case. The character-set helper accepts empty text, so an empty SUSE
// version passes, while the Red Hat check has to name that case itself.
bool AllOf(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kDigitsAndDots = "0123456789.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace host = orbisk::probes::host::detail;
  const auto lines = orbisk::fuzz::Lines(orbisk::fuzz::AsText(data, size));
  std::string joined;
  for (const std::string& line : lines) joined += line;
  const std::string lower = orbisk::base::ToLower(joined);

  const std::string redhat_version = host::getRedhatishVersion(lines);
  FUZZ_CHECK(redhat_version.empty() || redhat_version == "rawhide" ||
             (AllOf(redhat_version, kDigitsAndDots) &&
              kDigits.find(redhat_version[0]) != std::string::npos));

  const std::string redhat_platform = host::getRedhatishPlatform(lines);
  // Apart from the fallback, the platform must be a blank-free prefix: "centos" fits text that
  // begins with "CentOS Linux".
  FUZZ_CHECK(redhat_platform == "redhat" || (redhat_platform.find(' ') == std::string::npos &&
                                             lower.starts_with(redhat_platform)));
  (void)host::platformFamily(redhat_platform);

  const std::string slackware = host::getSlackwareVersion(lines);
  // Only lengths are compared. The 10 is added on the left because subtracting it from a shorter
  // text's size would wrap.
  FUZZ_CHECK(slackware.size() == lower.size() || slackware.size() + 10 == lower.size());

  const std::string suse_version = host::getSuseVersion(lines);
  FUZZ_CHECK(AllOf(suse_version, kDigitsAndDots));

  const std::string suse_platform = host::getSusePlatform(lines);
  FUZZ_CHECK(suse_platform == "opensuse" || suse_platform == "suse");
  return 0;
}
