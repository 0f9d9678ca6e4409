#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace orbisk {

/// An error value: empty means success, otherwise it carries a message text.
/// Errors travel upward unchanged; only the HTTP handler adds a prefix.
class Error {
 public:
  Error() = default;

  /// A failure with a fixed message, such as "could not find btime".
  static Error New(std::string message) { return Error(std::move(message)); }

  /// A failed system call in the platform's form: "open /proc/stat: no such file or directory".
  /// An empty path leaves it out: "sysinfo: operation not permitted".
  static Error FromErrno(std::string_view op, std::string_view path, int errnum);

  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

/// The system's message for an errno value, in lower case ("no such file or directory").
std::string ErrnoText(int errnum);

/// A value together with an error. Some operations return both at once: the lines read before a
/// parse failure, [""] with an open error, a command's output with its exit error.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace orbisk
