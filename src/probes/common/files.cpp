#include "probes/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "probes/common/text.hpp"

namespace orbisk::probes::common {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenForReading(const std::string& filename) {
  int fd;
  do {
    fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads up to kMaxReadBytes; returns the errno of a failed read, or 0.
int ReadAll(int fd, std::string& out) {
  char buf[16384];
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

}  // namespace

Result<std::vector<std::string>> ReadLinesOffsetN(const std::string& filename, long offset,
                                                  long n) {
  Fd fd(OpenForReading(filename));
  if (fd.get() < 0) return {{""}, Error::FromErrno("open", filename, errno)};
  std::string data;
  ReadAll(fd.get(), data);  // a read error ends the lines like the end of the file does

  std::vector<std::string> lines;
  std::string_view rest(data);
  for (long i = 0; n < 0 || i < offset + n; ++i) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;  // an unterminated last line is dropped
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (i < offset) continue;
    lines.emplace_back(line);
  }
  return {std::move(lines), {}};
}

Result<std::vector<std::string>> ReadLines(const std::string& filename) {
  return ReadLinesOffsetN(filename, 0, -1);
}

Result<std::string> ReadFile(const std::string& filename) {
  Fd fd(OpenForReading(filename));
  if (fd.get() < 0) return {"", Error::FromErrno("open", filename, errno)};
  std::string data;
  if (int err = ReadAll(fd.get(), data); err != 0) {
    return {"", Error::FromErrno("read", filename, err)};
  }
  return {std::move(data), {}};
}

bool PathExists(const std::string& filename) {
  struct ::stat st;
  return ::stat(filename.c_str(), &st) == 0;
}

bool StringsContains(const std::vector<std::string>& list, std::string_view sub) {
  for (const std::string& s : list) {
    if (s.find(sub) != std::string::npos) return true;
  }
  return false;
}

bool StringsHas(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& s : list) {
    if (TrimSpace(s) == text) return true;
  }
  return false;
}

std::string trimQuotes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

}  // namespace orbisk::probes::common
