/*
 * Checks that an upgrade needs both headers, with names and values compared without regard to case
 * and Connection read as a list of tokens.
 */
#include "http/websocket_upgrade.hpp"

#include <gtest/gtest.h>

namespace orbisk::http {
namespace {

const HeaderList kUpgrade{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}};

TEST(WebSocketUpgrade, IsRecognised) {
  const struct {
    HeaderList headers;
    bool upgrade;
  } cases[] = {
      {kUpgrade, true},
      {{{"upgrade", "WebSocket"}, {"connection", "keep-alive, Upgrade"}}, true},
      {{{"Upgrade", "websocket"}}, false},
      {{{"Connection", "upgrade"}}, false},
      {{{"Upgrade", "websocket"}, {"Connection", "keep-alive"}}, false},
      {{{"Upgrade", "websocket2"}, {"Connection", "upgrade"}}, false},
  };
  // The websocket2 case fails because the protocol name has to match whole, not by prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upgrade);
    EXPECT_EQ(IsWebSocketUpgrade(*Request::Make("GET", "/iperf3ws", 11, c.headers)), c.upgrade);
  }
}

}  // namespace
}  // namespace orbisk::http
