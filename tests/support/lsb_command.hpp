#pragma once

#include <sys/stat.h>

#include <string>

#include "probes/common/command.hpp"
#include "probes/host/lsb.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

namespace orbisk::testing {

// Output of lsb_release on an Ubuntu machine, as captured (tab after each colon).
inline constexpr char kUbuntuLsbOutput[] =
    "No LSB modules are available.\n"
    "Distributor ID:\tUbuntu\n"
    "Description:\tUbuntu 22.04.4 LTS\n"
    "Release:\t22.04\n"
    "Codename:\tjammy\n";

// A tree with a runnable "lsb_release" on PATH, so that the lookup succeeds, and programs that
// point at it; the fake runner answers instead of the program.
struct LsbCommandSetup {
  explicit LsbCommandSetup(const TempTree& tree, const probes::common::Invoker& invoker)
      : program(tree.Write("bin/lsb_release", "#!/bin/sh\nexit 3\n")),
        path_env("PATH", tree.path("bin")) {
    ::chmod(program.c_str(), 0755);
    programs.invoker = &invoker;
    programs.lsb_release = program;
    programs.raspi_config = tree.path("no-raspi-config");
  }
  std::string program;
  ScopedEnv path_env;
  probes::host::detail::SystemPrograms programs;
};

}  // namespace orbisk::testing
