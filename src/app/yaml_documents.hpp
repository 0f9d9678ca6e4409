#pragma once

#include <yaml-cpp/yaml.h>

#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orbisk::app {

/// The documents of a YAML text, or the reader's syntax error as its text ("yaml-cpp: error at
/// line 2, column 6: ..."). Two faults of yaml-cpp 0.7 are caught here and reported as the syntax
/// errors they are: a ',' where a document should begin, which it would read as endless empty
/// documents, and a quoted scalar without its closing quote, which it reads to the end of the
/// text without complaint. A text without documents gives an empty list.
Result<std::vector<YAML::Node>> LoadDocuments(std::string_view text);

/// Whether the scalar `node`, read from `text` by LoadDocuments, is written plain: neither quoted
/// nor a block scalar (| or >), whatever tag it carries. yaml-cpp keeps no style, so an explicit
/// tag (`!!bool "true"`) hides the quotes; the text shows them.
bool IsPlainScalar(std::string_view text, const YAML::Node& node);

}  // namespace orbisk::app
