/*
 * Parses small proc files strictly: ParseSingleNumber takes a whole text as one number, and
 * ParseFileNr takes exactly three, which ReadFileNr feeds from the proc root.
 */
#include <array>
#include <string>

#include "probes/common/files.hpp"
#include "probes/common/lines.hpp"
#include "probes/common/text.hpp"
#include "probes/kernel/kernel.hpp"

namespace orbisk::probes::kernel {

Result<std::uint64_t> ParseSingleNumber(std::string_view text) {
  std::uint64_t value = 0;
  const std::string_view trimmed = common::TrimSpace(text);
  if (!common::ToUint64(trimmed, value)) {
    // At most 64 characters are quoted, which keeps the message short when the file holds
    // something else entirely.
    return {0, Error::New("not a number: \"" + std::string(trimmed.substr(0, 64)) + "\"")};
  }
  return {value, {}};
}

Result<FileNrStat> ParseFileNr(std::string_view text) {
  // One slot more than the three wanted, so that a surplus figure shows in the count.
  std::array<std::string_view, 4> fields;
  if (common::FieldsInto(text, fields) != 3) return {{}, Error::New("file-nr: not three figures")};
  FileNrStat out;
  std::uint64_t unused = 0;
  // The middle figure is dropped but must still be a number.
  if (!common::ToUint64(fields[0], out.allocated) || !common::ToUint64(fields[1], unused) ||
      !common::ToUint64(fields[2], out.maximum)) {
    return {{}, Error::New("file-nr: a figure is not a number")};
  }
  return {out, {}};
}

Result<FileNrStat> ReadFileNr(const common::HostPaths& roots) {
  auto text = common::ReadFile(roots.Proc("sys/fs/file-nr"));
  if (text.err) return {{}, std::move(text.err)};
  return ParseFileNr(text.value);
}

}  // namespace orbisk::probes::kernel
