/*
 * Names the distribution by testing for release files under the etc root in a fixed order and
 * letting the first one that exists decide platform and version. Small helpers take these from the
 * file, from a fixed name or from the LSB description. That description sits in one lazy holder
 * for the length of a call, so a branch that does not ask for it does not run lsb_release. The
 * family is looked up last, from the finished platform name. Unreadable files and LSB failures
 * leave texts empty instead of becoming errors.
 */
#include "probes/host/platform.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"
#include "probes/host/os_release.hpp"
#include "probes/host/release_files.hpp"

namespace orbisk::probes::host {
namespace detail {
namespace {

// The LSB description, fetched on first use: only some release files need it, and fetching it
// may run lsb_release. A failure counts as an empty description.
class LazyLSB {
 public:
  LazyLSB(const common::HostPaths& roots, const SystemPrograms& programs)
      : roots_(roots), programs_(programs) {}

  // The result is stored even when getLSB fails, so a failed lookup or run is not repeated by a
  // later call on the same object. The reference stays valid as long as the object lives.
  const LSB& get() {
    if (!lsb_) {
      auto got = getLSB(roots_, programs_);
      lsb_ = got.err ? LSB{} : std::move(got.value);
    }
    return *lsb_;
  }

 private:
  // Both are references, so the roots and programs passed in must outlive this object;
  // platformInformation's own parameters do.
  const common::HostPaths& roots_;
  const SystemPrograms& programs_;
  std::optional<LSB> lsb_;
};

// The lines of a release file, or nothing when it cannot be read.
std::optional<std::vector<std::string>> ReleaseLines(const std::string& path) {
  auto lines = common::ReadLines(path);
  if (lines.err) return std::nullopt;
  return std::move(lines.value);
}

std::string FirstLine(const std::string& path) {
  auto lines = ReleaseLines(path);
  if (!lines || lines->empty()) return "";
  return lines->front();
}

// A release file whose platform and version both come from its content.
template <class PlatformOf, class VersionOf>
void FromContent(const std::string& path, PlatformInfo& out, PlatformOf platform_of,
                 VersionOf version_of) {
  // An unreadable file leaves both texts empty, and the caller does not go on to the next release
  // file.
  if (auto lines = ReleaseLines(path)) {
    out.platform = platform_of(*lines);
    out.version = version_of(*lines);
  }
}

// A release file that names a fixed platform and whose content gives the version.
template <class VersionOf>
void FixedPlatform(const std::string& path, std::string_view platform, PlatformInfo& out,
                   VersionOf version_of) {
  // Set before the read, so a file that exists but cannot be read still names its platform, with
  // an empty version.
  out.platform = platform;
  if (auto lines = ReleaseLines(path)) out.version = version_of(*lines);
}

void FromDebianVersion(const std::string& path, LazyLSB& lsb, const SystemPrograms& programs,
                       PlatformInfo& out) {
  // Ubuntu and Mint ship debian_version too; only their LSB description tells them apart.
  const LSB& desc = lsb.get();
  if (desc.ID == "Ubuntu") {
    out.platform = "ubuntu";
    out.version = desc.Release;
  } else if (desc.ID == "LinuxMint") {
    out.platform = "linuxmint";
    out.version = desc.Release;
  } else {
    // An LSB failure lands here too, because the ID is then empty.
    out.platform = common::PathExists(programs.raspi_config) ? "raspbian" : "debian";
    out.version = FirstLine(path);
  }
}

void FromLSBOnly(LazyLSB& lsb, PlatformInfo& out) {
  const LSB& desc = lsb.get();
  // Without an ID the Release is dropped as well, so this path gives no version without a
  // platform.
  if (desc.ID.empty()) return;
  if (desc.ID == "RedHat") {
    out.platform = "redhat";
  } else if (desc.ID == "Amazon") {
    out.platform = "amazon";
  } else if (desc.ID == "ScientificSL") {
    out.platform = "scientific";
  } else if (desc.ID == "XenServer") {
    out.platform = "xenserver";
  } else {
    // "Fedora" becomes "fedora", the spelling that the exact match in platformFamily needs.
    out.platform = base::ToLower(desc.ID);
  }
  out.version = desc.Release;
}

}  // namespace

std::string platformFamily(std::string_view platform) {
  static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"debian", "debian"},
      {"ubuntu", "debian"},
      {"linuxmint", "debian"},
      {"raspbian", "debian"},
      {"fedora", "fedora"},
      {"oracle", "rhel"},
      {"centos", "rhel"},
      {"redhat", "rhel"},
      {"scientific", "rhel"},
      {"enterpriseenterprise", "rhel"},
      {"amazon", "rhel"},
      {"xenserver", "rhel"},
      {"cloudlinux", "rhel"},
      {"ibm_powerkvm", "rhel"},
      {"rocky", "rhel"},
      {"suse", "suse"},
      {"opensuse", "suse"},
      {"opensuse-leap", "suse"},
      {"opensuse-tumbleweed", "suse"},
      {"opensuse-tumbleweed-kubic", "suse"},
      {"sles", "suse"},
      {"sled", "suse"},
      {"caasp", "suse"},
      {"gentoo", "gentoo"},
      {"slackware", "slackware"},
      {"arch", "arch"},
      {"exherbo", "exherbo"},
      {"alpine", "alpine"},
      {"coreos", "coreos"},
      {"solus", "solus"},
  };
  // There is no prefix matching: "opensuse-leap" is found only through its own entry, and a name
  // the table lacks gives an empty family.
  for (const auto& [name, family] : kFamilies) {
    if (name == platform) return std::string(family);
  }
  return "";
}

Result<PlatformInfo> platformInformation(const common::HostPaths& roots,
                                         const SystemPrograms& programs) {
  PlatformInfo out;
  LazyLSB lsb(roots, programs);
  auto etc = [&roots](std::string_view name) { return roots.Etc(name); };

  // The first release file that exists decides; Debian's comes before Red Hat's on purpose.
  if (std::string p = etc("oracle-release"); common::PathExists(p)) {
    FixedPlatform(p, "oracle", out, getRedhatishVersion);
  } else if (p = etc("enterprise-release"); common::PathExists(p)) {
    FixedPlatform(p, "oracle", out, getRedhatishVersion);
  } else if (p = etc("slackware-version"); common::PathExists(p)) {
    FixedPlatform(p, "slackware", out, getSlackwareVersion);
  } else if (p = etc("debian_version"); common::PathExists(p)) {
    FromDebianVersion(p, lsb, programs, out);
  } else if (p = etc("redhat-release"); common::PathExists(p)) {
    // "CentOS Linux release 7.9.2009 (Core)" has no "red hat", so its first word gives "centos",
    // the version is "7.9.2009" and the family becomes "rhel".
    FromContent(p, out, getRedhatishPlatform, getRedhatishVersion);
  } else if (p = etc("system-release"); common::PathExists(p)) {
    FromContent(p, out, getRedhatishPlatform, getRedhatishVersion);
  } else if (p = etc("gentoo-release"); common::PathExists(p)) {
    FixedPlatform(p, "gentoo", out, getRedhatishVersion);
  } else if (p = etc("SuSE-release"); common::PathExists(p)) {
    FromContent(p, out, getSusePlatform, getSuseVersion);
  } else if (p = etc("arch-release"); common::PathExists(p)) {
    // Only the file's existence counts; the version comes from the LSB description, which may run
    // lsb_release.
    out.platform = "arch";
    out.version = lsb.get().Release;
  } else if (p = etc("alpine-release"); common::PathExists(p)) {
    out.platform = "alpine";
    out.version = FirstLine(p);
  } else if (p = etc("os-release"); common::PathExists(p)) {
    // The error is always empty here, so the value is used directly. VERSION is taken, not
    // VERSION_ID, so "12 (bookworm)" stays whole.
    auto os = GetOSRelease(roots).value;
    out.platform = std::move(os.platform);
    out.version = std::move(os.version);
  } else {
    FromLSBOnly(lsb, out);
  }

  // Must follow the chain, since the branches fill only platform and version; an empty platform
  // gives an empty family.
  out.family = platformFamily(out.platform);
  return {std::move(out), {}};
}

}  // namespace detail

Result<PlatformInfo> PlatformInformation(const common::HostPaths& roots,
                                         const LsbRunner& run_lsb_release) {
  detail::SystemPrograms programs;
  programs.run_lsb_release = run_lsb_release;
  return detail::platformInformation(roots, programs);
}

}  // namespace orbisk::probes::host
