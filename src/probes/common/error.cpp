#include "probes/common/error.hpp"

#include <cctype>
#include <cstring>

namespace orbisk {

std::string ErrnoText(int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = ::strerror_r(errnum, buf, sizeof buf);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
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
