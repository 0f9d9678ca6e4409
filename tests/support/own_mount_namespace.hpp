#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace orbisk::testing {

/// Runs `check` in a child process with a mount namespace of its own (private, so that nothing
/// it mounts reaches the machine's), and returns what it returned: empty when all went well,
/// else the first failed step. Needs root; the caller skips otherwise.
template <class Check>
std::string InOwnMountNamespace(Check&& check) {
  std::FILE* report = std::tmpfile();
  if (report == nullptr) return "no file for the child's report";
  const pid_t child = ::fork();
  if (child < 0) {
    std::fclose(report);
    return "fork failed";
  }
  if (child == 0) {
    std::string failed;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failed = "no mount namespace of its own";
    } else {
      failed = check();
    }
    std::fputs(failed.c_str(), report);
    std::fflush(report);
    ::_exit(failed.empty() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    std::fclose(report);
    return "the child was lost";
  }
  char buf[1024] = {};
  std::rewind(report);
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, report);
  std::fclose(report);
  std::string failed(buf, n);
  if (failed.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    failed = "the child ended with status " + std::to_string(status);
  }
  return failed;
}

}  // namespace orbisk::testing
