#include "app/startup.hpp"

#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/options.hpp"
#include "app/quote.hpp"
#include "base/console.hpp"
#include "base/log_text.hpp"
#include "probes/common/files.hpp"

namespace orbisk::app {
namespace {

using base::WriteStderr;
using base::WriteStdout;

constexpr int kExitConfig = 2;

}  // namespace

int RunMain(int argc, char** argv, const ServeFunction& serve) {
  std::string_view program = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  StartupValues values;
  OptionsOutcome outcome = ParseOptions(program, args, values);
  if (outcome.exit_status) {
    WriteStderr(outcome.stderr_text);
    return *outcome.exit_status;
  }

  // The file is read before the version switch is looked at, so a bad file stops -v as well.
  if (!values.config_path.empty()) {
    Result<std::string> file = probes::common::ReadFile(values.config_path);
    if (file.err) {
      const std::string& text = file.err.message();
      WriteStderr(base::LocalDateTime() + " " + text + "\n");
      WriteStderr(text + "\n");
      return kExitConfig;
    }
    if (Error err = OverlayConfig(file.value, values.conf)) {
      WriteStderr(err.message() + "\n");
      return kExitConfig;
    }
  }

  // The option parser takes any 32-bit port; one no socket can have is refused here, whichever
  // the source, before anything is printed (a port in the file is checked as it is read).
  if (values.conf.Port < kMinPort || values.conf.Port > kMaxPort) {
    WriteStderr("invalid value " + Quote(std::to_string(values.conf.Port)) +
                " for flag -port: port must be from " + std::to_string(kMinPort) + " to " +
                std::to_string(kMaxPort) + "\n");
    return kExitConfig;
  }

  if (values.version) {
    WriteStdout(kVersionLine);
    return 0;
  }
  return serve(values.conf);
}

}  // namespace orbisk::app
