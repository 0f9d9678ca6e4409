#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/command.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::host::detail {

/// The Linux Standard Base description of the distribution. Values are kept as written: quotes
/// and the blank after a colon stay.
struct LSB {
  std::string ID;
  std::string Release;
  std::string Codename;
  std::string Description;
};

/// The fixed program paths that platform detection tests for (never re-rooted), the runner of
/// lsb_release and the clock that ages a kept answer of it, read once by every call that gets as
/// far as running lsb_release, before it waits for a run in progress. Tests substitute their own.
struct SystemPrograms {
  /// Runs lsb_release; null means the real runner.
  const common::Invoker* invoker = nullptr;
  std::string lsb_release = "/usr/bin/lsb_release";
  std::string raspi_config = "/usr/bin/raspi-config";
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

/// The LSB description: from `roots.Etc("lsb-release")` when it exists, else from running
/// lsb_release (found on PATH) without arguments under the command timeout when
/// `programs.lsb_release` exists, else empty. Reports the read failure of the file, a failed
/// lookup of the program and a failed run; the record is then empty. Calls that overlap a run
/// of the command in progress (same program, same runner) wait for it and take its output and
/// error instead of starting their own. A call after it has ended runs the command again, unless
/// keepLSBAnswer set a period: then a successful run (same program, same runner) also answers
/// every call that comes within that period of its start; a failed run is never kept. The file
/// and the program are looked for afresh on every call all the same.
Result<LSB> getLSB(const common::HostPaths& roots, const SystemPrograms& programs = {});

/// How long a successful run of lsb_release keeps answering, counted from its start; zero (the
/// default) keeps nothing. Drops an answer kept so far.
void keepLSBAnswer(std::chrono::seconds period);

/// The LSB description from the lines of an lsb-release file ("DISTRIB_ID=Ubuntu").
LSB parseLSBFile(const std::vector<std::string>& lines);

/// The LSB description from the output of lsb_release ("Distributor ID:\tUbuntu").
LSB parseLSBCommandOutput(std::string_view output);

}  // namespace orbisk::probes::host::detail
