#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orbisk::nettest::iperf {

/// The name iperf3 gives a state ("CREATE_STREAMS"); empty for a number it does not use.
std::string_view StateName(signed char state);

/// The order in which a client takes the server's states: PARAM_EXCHANGE, CREATE_STREAMS,
/// TEST_START, TEST_RUNNING, then, once the client has sent TEST_END, EXCHANGE_RESULTS and
/// DISPLAY_RESULTS, each once. ACCESS_DENIED, SERVER_TERMINATE and SERVER_ERROR end the test
/// wherever they come; IPERF_DONE means nothing to a client and is let pass, as iperf3's own
/// client does. Anything else is a broken or hostile server: a repeated CREATE_STREAMS would
/// otherwise open another set of stream connections each time.
class ServerStates {
 public:
  /// Takes the next state the server sent. An error naming it when the protocol does not allow
  /// it here ("the server sent CREATE_STREAMS out of turn"), or when iperf3 has no such state.
  Error Take(signed char state, bool test_end_sent);

 private:
  int taken_ = 0;  // how many states of the order above have come
};

}  // namespace orbisk::nettest::iperf
