#pragma once

#include "http/router.hpp"

namespace orbisk::ui {

/// The Location of the answer at /: the page, as a relative reference, so that a proxy serving
/// the agent under a path prefix (https://proxy/orbisk/) leads to its page too, as the page's own
/// relative requests do. The query is dropped: the page never takes the key from its address,
/// and a key written there must not travel further.
inline constexpr std::string_view kRootLocation = "ui";

/// GET and HEAD / while the page is served: 302 to the page. No key check runs: the answer holds
/// nothing.
http::Handler RootRedirect();

}  // namespace orbisk::ui
