#include "app/textfile_dir.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace orbisk::app {

std::string TextfileDirSyntaxProblem(std::string_view path) {
  if (path.empty() || path.front() != '/') return "must be an absolute path";
  return {};
}

Error CheckTextfileDir(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error::FromErrno("metrics_textfile_dir", path, errno);
  if (!S_ISDIR(st.st_mode)) return Error::FromErrno("metrics_textfile_dir", path, ENOTDIR);
  return {};
}

}  // namespace orbisk::app
