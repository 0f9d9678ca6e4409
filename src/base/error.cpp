#include "base/error.hpp"

#include <cstring>

#include "base/ascii.hpp"

namespace orbisk {

std::string ErrnoText(int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  return base::ToLower(::strerror_r(errnum, buf, sizeof buf));
}

Error Error::FromErrno(std::string_view op, std::string_view path, int errnum) {
  std::string message(op);
  if (!path.empty()) {
    message += ' ';
    message += path;
  }
  message += ": ";
  message += ErrnoText(errnum);
  return Error::New(std::move(message));
}

}  // namespace orbisk
