#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/command.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host {

/// Runs lsb_release, found at `program`, through `invoker` and gives its output. The host
/// record's caller may hand in one that shares and keeps answers (stat::LsbCache); without one,
/// every call that needs the LSB description runs the command.
using LsbRunner =
    std::function<Result<std::string>(const common::Invoker& invoker, const std::string& program)>;

}  // namespace orbisk::probes::host

namespace orbisk::probes::host::detail {

/// The Linux Standard Base description of the distribution. Values are kept as written: quotes
/// and the blank after a colon stay.
struct LSB {
  std::string ID;
  std::string Release;
  std::string Codename;
  std::string Description;
};

/// The fixed program paths that platform detection tests for (never re-rooted), and how
/// lsb_release is run. Tests substitute their own.
struct SystemPrograms {
  /// Runs lsb_release; null means the real runner.
  const common::Invoker* invoker = nullptr;
  std::string lsb_release = "/usr/bin/lsb_release";
  std::string raspi_config = "/usr/bin/raspi-config";
  /// Runs it through `invoker` when set (see LsbRunner); empty runs it directly.
  LsbRunner run_lsb_release;
};

/// The LSB description: from `roots.Etc("lsb-release")` when it exists, else from running
/// lsb_release (found on PATH) without arguments under the command timeout when
/// `programs.lsb_release` exists, else empty. Reports the read failure of the file, a failed
/// lookup of the program and a failed run; the record is then empty. The command runs through
/// `programs.run_lsb_release` when it is set; the file and the program are looked for afresh on
/// every call all the same.
Result<LSB> getLSB(const common::HostPaths& roots, const SystemPrograms& programs = {});

/// The LSB description from the lines of an lsb-release file ("DISTRIB_ID=Ubuntu").
LSB parseLSBFile(const std::vector<std::string>& lines);

/// The LSB description from the output of lsb_release ("Distributor ID:\tUbuntu").
LSB parseLSBCommandOutput(std::string_view output);

}  // namespace orbisk::probes::host::detail
