#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orbisk::app {

/// What is wrong with the text of `metrics_textfile_dir`, for the configuration file's message
/// ("must be an absolute path"), or empty when nothing is: the folder is named from the root, so
/// that the agent's working folder never decides which files it serves.
std::string TextfileDirSyntaxProblem(std::string_view path);

/// The start-up check of the folder: it must exist and be a folder (a link to one is one), so
/// that a mistyped name stops the start instead of a lasting node_textfile_scrape_error 1. A
/// folder that goes away later is a scrape error, not a stop.
Error CheckTextfileDir(const std::string& path);

}  // namespace orbisk::app
