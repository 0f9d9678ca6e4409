#pragma once

#include <string_view>

namespace orbisk::ui {

/// The status page for people, src/ui/status_page.html as it was at build time.
extern const std::string_view kPage;
/// Its Content-Security-Policy: the page's own inline script and style (by their hashes), and
/// requests to the origin it came from; nothing else.
extern const std::string_view kContentSecurityPolicy;

}  // namespace orbisk::ui
