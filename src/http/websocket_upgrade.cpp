/*
 * Recognises a WebSocket handshake from two request headers, trimming, splitting and comparing
 * their text through views that are narrowed in place.
 */
#include "http/websocket_upgrade.hpp"

#include "base/ascii.hpp"

namespace orbisk::http {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && base::IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && base::IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma, substr(0, npos) yields the whole rest, so the last element is compared
    // before the loop ends: "keep-alive, Upgrade" matches on the second pass.
    if (base::EqualFold(Trimmed(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool IsWebSocketUpgrade(const Request& request) {
  return base::EqualFold(Trimmed(request.Header("Upgrade")), "websocket") &&
         HasToken(request.Header("Connection"), "upgrade");
}

}  // namespace orbisk::http
