#pragma once

#include <optional>
#include <string>

#include "http/query.hpp"

namespace orbisk::nettest::iperf {

/// The first parameter of `query`, in the order given, that names an option of iperf3's client
/// this agent does not offer (`udp`, `bitrate`, `window`, `bidir` ...), as the error to answer:
/// "udp is not supported: only TCP tests run". Its value does not matter: `udp=0` is refused
/// too, so that no test ever runs other than as asked. Nothing when every name is either one the
/// agent reads or none of iperf3's, which are ignored.
std::optional<std::string> UnsupportedOption(const http::Query& query);

}  // namespace orbisk::nettest::iperf
