#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace orbisk::testing {

/// Redirects a file descriptor (1 or 2) into an unnamed temporary file until Text() or the
/// destructor puts it back. Catches whatever is written with write(2) on that descriptor.
class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
    saved_ = ::dup(fd_);
    if (saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0) throw std::runtime_error("dup failed");
  }
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;
  ~CaptureFd() { Restore(); }

  /// Stops capturing and returns everything written meanwhile.
  std::string Text() {
    Restore();
    return text_;
  }

 private:
  void Restore() {
    if (file_ == nullptr) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
  }

  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace orbisk::testing
