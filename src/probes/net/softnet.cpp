/*
 * Reads the first three hexadecimal columns of each line into a row and ignores further columns.
 */
#include "probes/common/lines.hpp"
#include "probes/net/net_stats.hpp"

namespace orbisk::probes::net {

Result<std::vector<SoftnetRow>> ParseSoftnet(std::string_view text) {
  std::vector<SoftnetRow> rows;
  Error err;
  common::ForEachLineIn(text, [&](std::string_view line) {
    // Returning leaves only the callback, not the iteration, so lines after the first bad one are
    // passed over here.
    if (err) return;
    SoftnetRow row;
    if (!common::ToUint64(common::NextField(line), row.processed, 16) ||
        !common::ToUint64(common::NextField(line), row.dropped, 16) ||
        !common::ToUint64(common::NextField(line), row.time_squeezed, 16)) {
      err = Error::New("softnet_stat: a row without three hexadecimal figures");
      return;
    }
    rows.push_back(row);
  });
  return {std::move(rows), std::move(err)};
}

}  // namespace orbisk::probes::net
