#pragma once

#include <string>

#include "probes/common/host_paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::testing {

/// A temporary tree with proc/, sys/ and etc/ below it, and HOST_PROC, HOST_SYS and HOST_ETC
/// pointing there for the life of the object. The folders exist only once something is written.
class RootedTree : public TempTree {
 public:
  RootedTree()
      : proc_("HOST_PROC", path("proc")),
        sys_("HOST_SYS", path("sys")),
        etc_("HOST_ETC", path("etc")) {}

  /// The tree's roots as a value, for readers that take them (dev stays at "/dev").
  probes::common::HostPaths paths() const {
    return probes::common::HostPaths(path("proc"), path("sys"), path("etc"), "/dev");
  }

 private:
  ScopedEnv proc_;
  ScopedEnv sys_;
  ScopedEnv etc_;
};

}  // namespace orbisk::testing
