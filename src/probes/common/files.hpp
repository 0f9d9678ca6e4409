#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace orbisk::probes::common {

/// Reads stop after this many bytes, so a wrong root pointing at a huge file cannot exhaust memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

/// Reads a text file as lines: skips `offset` lines, then returns up to `n` lines (all when n < 0).
/// A line is everything up to its "\n"; an unterminated last line is not returned, and only "\n"
/// is trimmed (a carriage return stays). An open failure gives [""] together with the error; a
/// read failure after opening just ends the list without an error.
Result<std::vector<std::string>> ReadLinesOffsetN(const std::string& filename, long offset, long n);

/// ReadLinesOffsetN(filename, 0, -1).
Result<std::vector<std::string>> ReadLines(const std::string& filename);

/// The lines that ReadLines gives, handed to `fn(std::string_view line)` one by one as they are
/// read, without a string per line; `fn` returns false to stop early (the rest is not read).
/// The views are valid only during the call. Returns the open error; a read failure after
/// opening ends the lines without an error, as in ReadLines.
template <class Fn>
Error ForEachLine(const std::string& filename, Fn&& fn);

namespace detail {
using LineFn = bool (*)(void* context, std::string_view line);
Error forEachLine(const std::string& filename, LineFn fn, void* context);
}  // namespace detail

template <class Fn>
Error ForEachLine(const std::string& filename, Fn&& fn) {
  return detail::forEachLine(
      filename,
      [](void* context, std::string_view line) -> bool {
        return (*static_cast<std::remove_reference_t<Fn>*>(context))(line);
      },
      &fn);
}

/// open(2) for reading, close-on-exec, again after a signal: the descriptor, or -1 with errno.
int OpenForReading(const std::string& filename);

/// Appends what `fd` gives from where it stands to its end, at most kMaxReadBytes: 0, the errno of
/// the failed read, or EFBIG past the bound.
int ReadAll(int fd, std::string& out);

/// The whole file as one text; on failure empty text and the open or read error. While a
/// KeptReads lives on the calling thread, the kernel's generated files are read through its
/// kept descriptors.
Result<std::string> ReadFile(const std::string& filename);

class KeptFiles;

/// While alive, ReadFile on this thread reads through `kept`: a scrape of /metrics reads the same
/// few dozen /proc files every time, and a kept descriptor read from offset 0 spares their opens
/// and closes. Scopes nest; the innermost holds.
class KeptReads {
 public:
  explicit KeptReads(KeptFiles& kept);
  KeptReads(const KeptReads&) = delete;
  KeptReads& operator=(const KeptReads&) = delete;
  ~KeptReads();

 private:
  KeptFiles* previous_;
};

/// True when a status query on the path (following symbolic links) succeeds.
bool PathExists(const std::string& filename);

/// True when at least one element contains `sub`.
bool StringsContains(const std::vector<std::string>& list, std::string_view sub);

/// True when at least one element, trimmed of white space at both ends, equals `text`.
bool StringsHas(const std::vector<std::string>& list, std::string_view text);

}  // namespace orbisk::probes::common
