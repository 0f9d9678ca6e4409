// The folder of files: each file read, parsed, checked and merged, or left out whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "probes/common/host_paths.hpp"
#include "probes/common/open_dir.hpp"
#include "probes/common/unique_fd.hpp"
#include "probes/textfile/textfile.hpp"

namespace orbisk::probes::textfile {
namespace {

// Up to one byte past the bound, so that a file that grew past it since its status is seen.
Error ReadBounded(int fd, const std::string& path, std::string& out) {
  char buf[16384];
  // Goes on at exactly the bound: a file of 4194304 bytes needs one more read to show its end,
  // while a longer one leaves more than the bound in `out`. That is no error here; the caller
  // compares the size.
  while (out.size() <= kMaxTextfileBytes) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("read", path, errno);
    }
    if (got == 0) return {};
    out.append(buf, static_cast<std::size_t>(got));
  }
  return {};
}

// The file's families, or why it is left out.
Result<std::vector<TextFamily>> ReadOne(const std::string& path, struct ::stat& st, bool& skip) {
  int raw;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both kinds are turned away by the type check
    // below.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // The error is returned as well, but the caller looks at `skip` first and reports nothing.
    skip = errno == ENOENT;  // renamed away since the listing
    return {{}, Error::FromErrno("open", path, errno)};
  }
  common::UniqueFd fd(raw);
  // Asks the open descriptor, not the path, so type, size and time belong to the file being read
  // even if another is renamed over it meanwhile. `st` also hands the time to the caller.
  if (::fstat(fd.get(), &st) != 0) return {{}, Error::FromErrno("fstat", path, errno)};
  if (S_ISDIR(st.st_mode)) {
    skip = true;
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {{}, Error::New(path + ": not a regular file")};
  const std::string too_large =
      path + ": larger than " + std::to_string(kMaxTextfileBytes >> 20) + " MiB";
  // Spares reading a file known to be too large; the check after the read catches one that has
  // grown since.
  if (static_cast<std::size_t>(st.st_size) > kMaxTextfileBytes) {
    return {{}, Error::New(too_large)};
  }
  std::string text;
  if (Error err = ReadBounded(fd.get(), path, text)) return {{}, std::move(err)};
  if (text.size() > kMaxTextfileBytes) return {{}, Error::New(too_large)};
  auto parsed = ParseTextfile(text);
  if (parsed.err) return {{}, Error::New(path + ": " + parsed.err.message())};
  return parsed;
}

}  // namespace

Textfiles ReadTextfiles(const std::string& folder, const TakenName& taken) {
  Textfiles out;
  OpenDir dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) {
    out.errors.push_back(Error::FromErrno("open", folder, errno).message());
    return out;
  }
  std::vector<std::string> names;
  while (const ::dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name.ends_with(".prom")) names.emplace_back(name);
  }
  // The order decides conflicts too: the first file's families stay, and a later file that clashes
  // with them is left out.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = common::HostPaths::Join(folder, {name});
    struct ::stat st {};
    bool skip = false;
    auto families = ReadOne(path, st, skip);
    if (skip) continue;
    if (families.err) {
      out.errors.push_back(families.err.message());
      continue;
    }
    // A failed merge has added nothing to out.families, so the loop can go on with the next file.
    if (Error err = MergeTextfile(out.families, families.value, path, taken)) {
      out.errors.push_back(path + ": " + err.message());
      continue;
    }
    // Reached only after a merge, so a file with an error has no time listed.
    out.mtimes.push_back({path, static_cast<std::int64_t>(st.st_mtim.tv_sec)});
  }
  return out;
}

}  // namespace orbisk::probes::textfile
