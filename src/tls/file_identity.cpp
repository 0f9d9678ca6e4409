/*
 * Turns a list of paths into one comparable value with an entry per path, so equality also depends
 * on their order.
 */
#include "tls/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace orbisk::tls {

FileIdentity FileIdentity::Of(const std::vector<std::string>& paths) {
  FileIdentity identity;
  for (const std::string& path : paths) {
    Entry entry;
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // The other fields stay zero, so a file that stays missing compares equal from look to look.
      entry.error = errno;
    } else {
      entry.device = st.st_dev;
      entry.inode = st.st_ino;
      entry.size = st.st_size;
      entry.mtime_sec = st.st_mtim.tv_sec;
      entry.mtime_nsec = st.st_mtim.tv_nsec;
      entry.ctime_sec = st.st_ctim.tv_sec;
      entry.ctime_nsec = st.st_ctim.tv_nsec;
    }
    identity.entries_.push_back(entry);
  }
  return identity;
}

}  // namespace orbisk::tls
