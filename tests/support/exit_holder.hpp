#pragma once

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orbisk::testing {

/// Keeps a process's end from its parent: a helper process attaches to it as its tracer, and
/// once it dies (a SIGKILL included) it stays a zombie that only the tracer can see, until the
/// helper lets go and the zombie passes to its parent. To the parent it is a process that does
/// not end after a kill, as one in uninterruptible sleep on a hung FUSE or NFS mount does, but
/// without a filesystem. Attaching to a process that is not a descendant needs CAP_SYS_PTRACE
/// (the tests run as root); Hold reports EPERM otherwise.
///
/// Make the holder before the processes whose pipes it must not hold: the helper is forked at
/// construction and keeps copies of the descriptors open at that moment.
class ExitHolder {
 public:
  ExitHolder() {
    if (::pipe2(to_helper_, O_CLOEXEC) != 0 || ::pipe2(from_helper_, O_CLOEXEC) != 0) return;
    helper_ = ::fork();
    if (helper_ == 0) HelperMain();  // never returns
    ::close(to_helper_[0]);
    ::close(from_helper_[1]);
    to_helper_[0] = from_helper_[1] = -1;
  }
  ~ExitHolder() {
    LetGo();
    if (from_helper_[0] >= 0) ::close(from_helper_[0]);
  }
  ExitHolder(const ExitHolder&) = delete;
  ExitHolder& operator=(const ExitHolder&) = delete;

  /// Attaches to `pid`: 0, or the error of attaching (EPERM without the capability).
  int Hold(pid_t pid) {
    if (helper_ <= 0) return ECHILD;
    int result = EIO;
    if (::write(to_helper_[1], &pid, sizeof pid) != sizeof pid ||
        ::read(from_helper_[0], &result, sizeof result) != sizeof result) {
      return EIO;
    }
    return result;
  }

  /// Ends the helper: a process it held passes to its parent, a zombie ready to be reaped.
  void LetGo() {
    if (helper_ <= 0) return;
    ::close(to_helper_[1]);
    to_helper_[1] = -1;
    int status = 0;
    while (::waitpid(helper_, &status, 0) < 0 && errno == EINTR) {
    }
    helper_ = -1;
  }

 private:
  // Only system calls here: the helper is a fork of a process with threads.
  [[noreturn]] void HelperMain() {
    ::close(to_helper_[1]);
    ::close(from_helper_[0]);
    pid_t pid = 0;
    if (::read(to_helper_[0], &pid, sizeof pid) == sizeof pid) {
      int result = ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0 ? 0 : errno;
      (void)!::write(from_helper_[1], &result, sizeof result);
      char byte;
      while (::read(to_helper_[0], &byte, 1) > 0) {
      }
    }
    ::_exit(0);
  }

  int to_helper_[2] = {-1, -1};
  int from_helper_[2] = {-1, -1};
  pid_t helper_ = -1;
};

}  // namespace orbisk::testing
