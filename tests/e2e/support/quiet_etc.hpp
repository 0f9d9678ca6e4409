#pragma once

#include <map>
#include <string>

#include "support/temp_tree.hpp"

namespace orbisk::e2e {

/// An etc root with an lsb-release file, so that no status request runs lsb_release.
class QuietEtc {
 public:
  QuietEtc() {
    tree_.Write("lsb-release", "DISTRIB_ID=Debian\nDISTRIB_RELEASE=12\n");
    tree_.Write("debian_version", "12.0\n");
  }
  std::map<std::string, std::string> Env() const { return {{"HOST_ETC", tree_.root()}}; }

 private:
  testing::TempTree tree_;
};

}  // namespace orbisk::e2e
