/*
 * Sums the two hexadecimal halves of the fifth column over the lines after the header; after an
 * error the remaining lines add nothing.
 */
#include "probes/common/lines.hpp"
#include "probes/net/net_stats.hpp"

namespace orbisk::probes::net {

Result<UdpQueues> ParseUdpQueues(std::string_view text) {
  UdpQueues out;
  bool header = true;
  Error err;
  common::ForEachLineIn(text, [&](std::string_view line) {
    if (err) return;
    if (header) {
      header = false;
      return;
    }
    // sl, local_address, rem_address, st, tx_queue:rx_queue, ...
    std::string_view queues;
    // Keeps the fifth field; a shorter line leaves it empty and fails the colon check.
    for (int i = 0; i < 5; ++i) queues = common::NextField(line);
    const std::size_t colon = queues.find(':');
    // Locals keep a half-parsed line out of the sums; "00000010:0000000A" adds 16 and 10.
    std::uint64_t tx = 0, rx = 0;
    if (colon == std::string_view::npos || !common::ToUint64(queues.substr(0, colon), tx, 16) ||
        !common::ToUint64(queues.substr(colon + 1), rx, 16)) {
      err = Error::New("udp: a line without a tx_queue:rx_queue column");
      return;
    }
    out.tx += tx;
    out.rx += rx;
  });
  return {out, std::move(err)};
}

}  // namespace orbisk::probes::net
