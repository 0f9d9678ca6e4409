#include "nettest/iperf/unsupported_options.hpp"

#include <string_view>

namespace orbisk::nettest::iperf {
namespace {

struct Unsupported {
  std::string_view name;
  std::string_view reason;  // empty where the name says enough
};

constexpr std::string_view kTcpOnly = "only TCP tests run";
constexpr std::string_view kNoRateLimit = "tests run without a rate limit";
constexpr std::string_view kForItsTime = "a test runs for its time";

// iperf3's client options by their long names, but for those the agent reads (port, time,
// parallel, reverse) and those that change only how iperf3 prints (format, json, verbose,
// debug, logfile, forceflush, timestamps): the answer is always the -J document.
constexpr Unsupported kOptions[] = {
    {"udp", kTcpOnly},
    {"sctp", kTcpOnly},
    {"xbind", kTcpOnly},
    {"nstreams", kTcpOnly},
    {"udp-counters-64bit", kTcpOnly},
    {"bitrate", kNoRateLimit},
    {"bandwidth", kNoRateLimit},
    {"pacing-timer", kNoRateLimit},
    {"fq-rate", kNoRateLimit},
    {"bytes", kForItsTime},
    {"blockcount", kForItsTime},
    {"file", kForItsTime},
    {"bidir", "a test runs one way, reverse=1 for the other"},
    {"length", "writes are 128 KiB"},
    {"omit", "no seconds are omitted"},
    {"interval", "intervals are one second"},
    {"window", ""},
    {"congestion", ""},
    {"set-mss", ""},
    {"no-delay", ""},
    {"tos", ""},
    {"dscp", ""},
    {"flowlabel", ""},
    {"zerocopy", ""},
    {"dont-fragment", ""},
    {"repeating-payload", ""},
    {"version4", ""},
    {"version6", ""},
    {"bind", ""},
    {"bind-dev", ""},
    {"cport", ""},
    {"connect-timeout", ""},
    {"rcv-timeout", ""},
    {"snd-timeout", ""},
    {"affinity", ""},
    {"title", ""},
    {"extra-data", ""},
    {"get-server-output", ""},
    {"username", ""},
    {"rsa-public-key-path", ""},
};

}  // namespace

std::optional<std::string> UnsupportedOption(const http::Query& query) {
  for (const auto& [name, value] : query.pairs) {
    for (const Unsupported& option : kOptions) {
      if (name != option.name) continue;
      std::string error = name + " is not supported";
      if (!option.reason.empty()) error.append(": ").append(option.reason);
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace orbisk::nettest::iperf
