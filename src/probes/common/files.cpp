/*
 * Reads text files whole or line by line, and holds small checks on paths and on lists of strings.
 * The line readers open the file themselves, cut each chunk at its newlines and carry a split line
 * over in a buffer; a failed read or reaching kMaxReadBytes simply ends their lines. The
 * whole-file read reports such failures instead, and goes through a per-thread pointer to kept
 * descriptors when a KeptReads scope has set it. The line readers never look at that pointer.
 */
#include "probes/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "probes/common/kept_files.hpp"
#include "probes/common/text.hpp"
#include "probes/common/unique_fd.hpp"

namespace orbisk::probes::common {
namespace {

// Null means that ReadFile opens and closes the file itself. Being per thread, it needs no lock,
// and a scope on one thread leaves reads on the others as they were.
thread_local KeptFiles* current_kept = nullptr;

}  // namespace

int OpenForReading(const std::string& filename) {
  int fd;
  do {
    fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int ReadAll(int fd, std::string& out) {
  char buf[16384];
  // The bound is on the size of `out`, so text it held before the call counts too. Bytes appended
  // before a failure stay in it.
  while (out.size() < kMaxReadBytes) {
    std::size_t want = std::min(sizeof buf, kMaxReadBytes - out.size());
    ssize_t got = ::read(fd, buf, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return EFBIG;
}

Result<std::vector<std::string>> ReadLinesOffsetN(const std::string& filename, long offset,
                                                  long n) {
  UniqueFd fd(OpenForReading(filename));
  if (fd.get() < 0) return {{""}, Error::FromErrno("open", filename, errno)};

  // Read only as far as the lines wanted: the aggregate cpu line is the first of a long file.
  std::vector<std::string> lines;
  std::string pending;  // the start of a line that continues in the next chunk
  char buf[16384];
  std::size_t total = 0;
  long i = 0;
  auto want_more = [&] { return n < 0 || i < offset + n; };
  while (want_more() && total < kMaxReadBytes) {
    ssize_t got = ::read(fd.get(), buf, std::min(sizeof buf, kMaxReadBytes - total));
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // a read error ends the lines like the end of the file does
    }
    if (got == 0) break;  // an unterminated last line stays in `pending` and is dropped
    // Skipped lines count towards the byte bound as well.
    total += static_cast<std::size_t>(got);
    std::string_view chunk(buf, static_cast<std::size_t>(got));
    while (want_more()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // The start of a skipped line is not stored; its end is still found in a later chunk,
        // where only `i` moves on.
        if (i >= offset) pending.append(chunk);
        break;
      }
      if (i >= offset) {
        if (pending.empty()) {
          lines.emplace_back(chunk.substr(0, nl));
        } else {
          pending.append(chunk.substr(0, nl));
          lines.push_back(std::move(pending));
        }
      }
      // Also puts the string back in a known state after the move above.
      pending.clear();
      chunk.remove_prefix(nl + 1);
      ++i;
    }
  }
  return {std::move(lines), {}};
}

namespace detail {

Error forEachLine(const std::string& filename, LineFn fn, void* context) {
  UniqueFd fd(OpenForReading(filename));
  if (fd.get() < 0) return Error::FromErrno("open", filename, errno);

  // The kernel's small files come in one read; a line cut by the end of a chunk is joined in
  // `pending`, and an unterminated last line is dropped, as ReadLinesOffsetN does.
  std::string pending;
  char buf[16384];
  std::size_t total = 0;
  while (total < kMaxReadBytes) {
    ssize_t got = ::read(fd.get(), buf, std::min(sizeof buf, kMaxReadBytes - total));
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    std::string_view chunk(buf, static_cast<std::size_t>(got));
    for (;;) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      bool go_on;
      if (pending.empty()) {
        go_on = fn(context, chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        // This view points into `pending`, which is cleared as soon as `fn` returns, so `fn` must
        // copy what it wants to keep.
        go_on = fn(context, pending);
        pending.clear();
      }
      if (!go_on) return {};
      chunk.remove_prefix(nl + 1);
    }
  }
  return {};
}

}  // namespace detail

Result<std::vector<std::string>> ReadLines(const std::string& filename) {
  return ReadLinesOffsetN(filename, 0, -1);
}

Result<std::string> ReadFile(const std::string& filename) {
  if (current_kept != nullptr) {
    std::string data;
    bool failed_open = false;
    if (int err = current_kept->Read(filename, 0, KeptFiles::Extent::kWhole, data, &failed_open);
        err != 0) {
      // `failed_open` picks the word, so the error text reads as it does without kept descriptors.
      return {"", Error::FromErrno(failed_open ? "open" : "read", filename, err)};
    }
    return {std::move(data), {}};
  }
  UniqueFd fd(OpenForReading(filename));
  if (fd.get() < 0) return {"", Error::FromErrno("open", filename, errno)};
  std::string data;
  if (int err = ReadAll(fd.get(), data); err != 0) {
    return {"", Error::FromErrno("read", filename, err)};
  }
  return {std::move(data), {}};
}

// The old pointer is saved before the body replaces it. Scopes must end on the thread that made
// them, in reverse order, or a wrong pointer is put back.
KeptReads::KeptReads(KeptFiles& kept) : previous_(current_kept) { current_kept = &kept; }

KeptReads::~KeptReads() { current_kept = previous_; }

bool PathExists(const std::string& filename) {
  struct ::stat st;
  return ::stat(filename.c_str(), &st) == 0;
}

bool StringsContains(const std::vector<std::string>& list, std::string_view sub) {
  for (const std::string& s : list) {
    // An empty `sub` is found in any element, so the result is then false only for an empty list.
    if (s.find(sub) != std::string::npos) return true;
  }
  return false;
}

bool StringsHas(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& s : list) {
    // Only the element is trimmed: a `text` with white space at either end matches nothing.
    if (TrimSpace(s) == text) return true;
  }
  return false;
}

}  // namespace orbisk::probes::common
