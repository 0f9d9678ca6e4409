/*
 * Builds paths below roots taken from the environment. GetEnv looks the root up anew on each call
 * and passes it to HostPaths::Join, which appends the pieces and hands the text to CleanPath.
 * FromEnvironment fixes four such roots in one value. All of it is text work; the file system is
 * not consulted.
 */
#include "probes/common/host_paths.hpp"

#include <cstdlib>
#include <vector>

namespace orbisk::probes::common {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(pos, end - pos);
    pos = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the element before it unless that is itself a kept "..": "a/../../b" gives
      // "../b", while "/../b" gives "/b".
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);
      }
      continue;
    }
    elems.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out += '/';
    out += elems[i];
  }
  if (out.empty()) return ".";
  return out;
}

HostPaths HostPaths::FromEnvironment() {
  return HostPaths(HostProc(), HostSys(), HostEtc(), HostDev());
}

std::string GetEnv(std::string_view key, std::string_view dflt,
                   std::initializer_list<std::string_view> pieces) {
  const char* value = std::getenv(std::string(key).c_str());
  std::string root = (value != nullptr && *value != '\0') ? std::string(value) : std::string(dflt);
  return HostPaths::Join(root, pieces);
}

std::string HostPaths::Join(const std::string& root,
                            std::initializer_list<std::string_view> pieces) {
  if (pieces.size() == 0) return root;
  std::string joined = root;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    // An empty root takes no slash, so the pieces stay relative instead of landing below "/".
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  return CleanPath(joined);
}

}  // namespace orbisk::probes::common
