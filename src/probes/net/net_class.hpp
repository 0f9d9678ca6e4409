#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probes/common/host_paths.hpp"

namespace orbisk::probes::net {

/// The numeric attributes of /sys/class/net/<interface>/ (the sysfs-class-net ABI) that
/// /metrics shows, by file name.
enum NetClassNumber : std::size_t {
  kAddrAssignType,
  kCarrier,
  kCarrierChanges,
  kCarrierDownCount,
  kCarrierUpCount,
  kDevId,
  kDormant,
  kFlags,
  kIfindex,
  kIflink,
  kLinkMode,
  kMtu,
  kNameAssignType,
  kNetdevGroup,
  kSpeed,
  kTxQueueLen,
  kType,
  kNetClassNumbers,
};

/// The file names of the numbers, in NetClassNumber order.
extern const std::array<std::string_view, kNetClassNumbers> kNetClassNumberFiles;

/// One interface: its numbers where their files could be read (a link that is down cannot tell
/// its carrier or speed; the kernel answers EINVAL), and its texts, empty where unreadable.
struct NetClassStat {
  std::string name;
  std::array<std::optional<std::int64_t>, kNetClassNumbers> numbers{};
  std::string address, broadcast, duplex, ifalias, operstate;
};

/// The value of one attribute file: decimal, "0x" hexadecimal, or signed ("-1" for an unknown
/// speed); an empty file (no value set) is 0. Nothing for other text.
std::optional<std::int64_t> ParseNetClassNumber(std::string_view text);

/// Every interface folder of roots.Sys("class/net"), in name order. Fails only when the folder
/// cannot be listed; an attribute that cannot be read is left out of its interface.
Result<std::vector<NetClassStat>> ReadNetClass(const common::HostPaths& roots);

}  // namespace orbisk::probes::net
