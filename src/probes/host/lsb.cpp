/*
 * Reads the distribution's ID, release, codename and description from the lsb-release file or,
 * where that does not exist, from the output of the lsb_release program. One parser serves both
 * texts, steered by a Keys table that holds the separator and the four key names. A source that
 * exists but fails ends the call with its error; the other is not tried.
 */
#include "probes/host/lsb.hpp"

#include "probes/common/files.hpp"
#include "probes/common/host_paths.hpp"
#include "probes/common/text.hpp"

namespace orbisk::probes::host::detail {
namespace {

const common::Invoke kInvoke;

// The keys that name the four values, and what separates key and value.
struct Keys {
  std::string_view separator;
  std::string_view id;
  std::string_view release;
  std::string_view codename;
  std::string_view description;
};

constexpr Keys kFileKeys{"=", "DISTRIB_ID", "DISTRIB_RELEASE", "DISTRIB_CODENAME",
                         "DISTRIB_DESCRIPTION"};
constexpr Keys kCommandKeys{":", "Distributor ID", "Release", "Codename", "Description"};

// A later line overwrites an earlier one. Only the first two pieces count, so a value that holds
// the separator is cut there.
template <class Lines>
LSB ParseLines(const Lines& lines, const Keys& keys) {
  LSB lsb;
  for (std::string_view line : lines) {
    auto pieces = common::Split(line, keys.separator);
    // Lines without the separator, blank ones among them, are skipped.
    if (pieces.size() < 2) continue;
    // Keys must match whole and in case. Nothing is stripped from the pieces here, so blanks or
    // quotes beside a value stay part of it.
    if (pieces[0] == keys.id) {
      lsb.ID = pieces[1];
    } else if (pieces[0] == keys.release) {
      lsb.Release = pieces[1];
    } else if (pieces[0] == keys.codename) {
      lsb.Codename = pieces[1];
    } else if (pieces[0] == keys.description) {
      lsb.Description = pieces[1];
    }
  }
  return lsb;
}

}  // namespace

LSB parseLSBFile(const std::vector<std::string>& lines) { return ParseLines(lines, kFileKeys); }

LSB parseLSBCommandOutput(std::string_view output) {
  return ParseLines(common::Split(output, "\n"), kCommandKeys);
}

Result<LSB> getLSB(const common::HostPaths& roots, const SystemPrograms& programs) {
  if (std::string path = roots.Etc("lsb-release"); common::PathExists(path)) {
    auto lines = common::ReadLines(path);
    if (lines.err) return {LSB{}, lines.err};
    return {parseLSBFile(lines.value), {}};
  }
  // This path only decides whether the program counts as installed; what runs is the file LookPath
  // finds for the name.
  if (common::PathExists(programs.lsb_release)) {
    auto found = common::LookPath("lsb_release");
    if (found.err) return {LSB{}, found.err};
    const common::Invoker& invoker = programs.invoker != nullptr ? *programs.invoker : kInvoke;
    auto out = programs.run_lsb_release ? programs.run_lsb_release(invoker, found.value)
                                        : invoker.Command(found.value, {});
    if (out.err) return {LSB{}, out.err};
    return {parseLSBCommandOutput(out.value), {}};
  }
  // With neither source the record is empty and there is no error, so a caller can tell only by
  // the empty fields.
  return {LSB{}, {}};
}

}  // namespace orbisk::probes::host::detail
