#pragma once

#include <string>

#include "probes/common/host_paths.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::testing {

/// A temporary tree with proc/, sys/ and etc/ below it, and its roots as a value for the code
/// under test; the process environment is left alone. The folders exist only once something is
/// written.
class RootedTree : public TempTree {
 public:
  /// The tree's roots as a value, for readers that take them (dev stays at "/dev").
  probes::common::HostPaths paths() const {
    return probes::common::HostPaths(path("proc"), path("sys"), path("etc"), "/dev");
  }
};

}  // namespace orbisk::testing
