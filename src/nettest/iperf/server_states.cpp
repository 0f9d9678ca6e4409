/*
 * Names the iperf3 control states and checks that the server sends them in the order a client
 * expects. Take compares each state with the next entry of a fixed sequence and moves on only when
 * it matches, so a refused state leaves the position as it was.
 */
#include "nettest/iperf/server_states.hpp"

#include <array>

#include "nettest/iperf/control_protocol.hpp"

namespace orbisk::nettest::iperf {
namespace {

constexpr std::array<signed char, 6> kOrder = {kParamExchange, kCreateStreams,   kTestStart,
                                               kTestRunning,   kExchangeResults, kDisplayResults};

}  // namespace

std::string_view StateName(signed char state) {
  switch (state) {
    case kTestStart:
      return "TEST_START";
    case kTestRunning:
      return "TEST_RUNNING";
    case kTestEnd:
      return "TEST_END";
    case kParamExchange:
      return "PARAM_EXCHANGE";
    case kCreateStreams:
      return "CREATE_STREAMS";
    case kServerTerminate:
      return "SERVER_TERMINATE";
    case kClientTerminate:
      return "CLIENT_TERMINATE";
    case kExchangeResults:
      return "EXCHANGE_RESULTS";
    case kDisplayResults:
      return "DISPLAY_RESULTS";
    case kIperfStart:
      return "IPERF_START";
    case kIperfDone:
      return "IPERF_DONE";
    case kAccessDenied:
      return "ACCESS_DENIED";
    case kServerError:
      return "SERVER_ERROR";
  }
  return {};
}

Error ServerStates::Take(signed char state, bool test_end_sent) {
  switch (state) {
    // These are accepted at any point without moving taken_; acting on them is left to the caller.
    case kAccessDenied:
    case kServerTerminate:
    case kServerError:
    case kIperfDone:
      return {};
    default:
      break;
  }
  // A state with a name but no place in kOrder, such as TEST_END, passes this check and is then
  // refused as out of turn.
  const std::string_view name = StateName(state);
  if (name.empty()) {
    return Error::New("the server sent an unknown state " + std::to_string(state));
  }
  // After PARAM_EXCHANGE and CREATE_STREAMS taken_ is 2, so only kOrder[2], TEST_START, fits. The
  // size test comes first because after DISPLAY_RESULTS taken_ is 6, past the last index.
  const bool next = taken_ < static_cast<int>(kOrder.size()) && kOrder[taken_] == state;
  if (!next || (state == kExchangeResults && !test_end_sent)) {
    return Error::New("the server sent " + std::string(name) + " out of turn");
  }
  ++taken_;
  return {};
}

}  // namespace orbisk::nettest::iperf
