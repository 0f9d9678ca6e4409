#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace orbisk::testing {

/// The bytes of the file at `path`; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace orbisk::testing
