/*
 * Sums selected hexadecimal columns over all rows of a conntrack table. The first line maps each
 * wanted name to its position, and later rows are read through that map, so extra or reordered
 * columns do no harm. A missing wanted column is an error.
 */
#include <array>
#include <string>

#include "probes/common/lines.hpp"
#include "probes/net/net_stats.hpp"

namespace orbisk::probes::net {

Result<ConntrackStat> ParseConntrackStat(std::string_view text) {
  ConntrackStat out;
  struct Column {
    std::string_view name;
    std::uint64_t ConntrackStat::*figure;
  };
  static constexpr std::array<Column, 8> kColumns{{
      {"found", &ConntrackStat::found},
      {"invalid", &ConntrackStat::invalid},
      {"ignore", &ConntrackStat::ignore},
      {"insert", &ConntrackStat::insert},
      {"insert_failed", &ConntrackStat::insert_failed},
      {"drop", &ConntrackStat::drop},
      {"early_drop", &ConntrackStat::early_drop},
      {"search_restart", &ConntrackStat::search_restart},
  }};
  // Where each wanted column is in the header; the layout changed across kernels.
  std::array<std::size_t, kColumns.size()> at;
  // SIZE_MAX stands for a column not found yet.
  at.fill(SIZE_MAX);
  bool header = true;
  Error err;
  common::ForEachLineIn(text, [&](std::string_view line) {
    // Returning does not stop the scan, so this skips the remaining lines and keeps the first
    // error.
    if (err) return;
    if (header) {
      header = false;
      std::size_t i = 0;
      for (std::string_view name = common::NextField(line); !name.empty();
           name = common::NextField(line), ++i) {
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
          if (kColumns[c].name == name) at[c] = i;
        }
      }
      for (std::size_t c = 0; c < kColumns.size(); ++c) {
        if (at[c] == SIZE_MAX) {
          err = Error::New("nf_conntrack: no column " + std::string(kColumns[c].name));
          return;
        }
      }
      return;
    }
    std::array<std::uint64_t, 32> values{};
    std::size_t n = 0;
    for (std::string_view field = common::NextField(line); !field.empty();
         field = common::NextField(line), ++n) {
      // Fields past the 32nd are counted but neither parsed nor stored.
      if (n < values.size() && !common::ToUint64(field, values[n], 16)) {
        err = Error::New("nf_conntrack: a value that is not hexadecimal");
        return;
      }
    }
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
      // Checked before indexing: the column must exist in this row and lie within the 32 stored
      // values.
      if (at[c] >= n || at[c] >= values.size()) {
        err = Error::New("nf_conntrack: a row shorter than its header");
        return;
      }
      // Rows add up: "0000000a" and "00000005" give 15.
      out.*(kColumns[c].figure) += values[at[c]];
    }
  });
  // The flag is still set only when no line was seen.
  if (header && !err) err = Error::New("nf_conntrack: no header");
  return {out, std::move(err)};
}

}  // namespace orbisk::probes::net
