#pragma once

#include <string_view>

namespace orbisk::front {

/// The status page for people, src/front/ui/index.html as it was at build time.
extern const std::string_view kUiPage;
/// Its Content-Security-Policy: the page's own inline script and style (by their hashes), and
/// requests to the origin it came from; nothing else.
extern const std::string_view kUiContentSecurityPolicy;

}  // namespace orbisk::front
