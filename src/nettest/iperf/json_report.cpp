/*
 * Collects the figures of one test and shapes them into the iperf3 JSON report. AddInterval is fed
 * running totals and turns them into differences against the previous call, while gathering window
 * and round-trip statistics when this host sends. End combines this side's totals with the
 * server's results and reads those statistics, so it belongs after the last interval. Document can
 * then put start, intervals and end together. OurResults stands apart from this state and only
 * converts totals into the form exchanged with the server.
 */
#include "nettest/iperf/json_report.hpp"

#include <algorithm>
#include <utility>

#include "http/response_head.hpp"

namespace orbisk::nettest::iperf {
namespace {

double BitsPerSecond(std::uint64_t bytes, double seconds) {
  // The factor 8 turns bytes into bits: 1250000 bytes in 2 seconds give 5000000. An empty span
  // gives 0 instead of a division by zero.
  return seconds > 0 ? static_cast<double>(bytes) * 8 / seconds : 0.0;
}

// A figure of a sum or a stream over a span: what every summary of the report starts with.
http::json::Record Span(int socket, double start, double end, std::uint64_t bytes) {
  // Sums pass -1 as the socket, which leaves that member out. Callers append their own members
  // afterwards, so the order of these lines is the order in the report.
  http::json::Record span;
  if (socket >= 0) span.emplace_back("socket", socket);
  span.emplace_back("start", start);
  span.emplace_back("end", end);
  span.emplace_back("seconds", end - start);
  span.emplace_back("bytes", bytes);
  span.emplace_back("bits_per_second", BitsPerSecond(bytes, end - start));
  return span;
}

}  // namespace

// The two vectors are sized from setup_, not from the parameter, which has been moved from by
// then. They get one entry per stream, which lets AddInterval and End index them by stream number.
JsonReport::JsonReport(RunSetup setup)
    : setup_(std::move(setup)),
      previous_(setup_.streams.size()),
      sender_stats_(setup_.streams.size()) {}

// Totals are cumulative since the test began, and each call moves the baseline in previous_, so
// calls must come in time order and once per interval.
const http::json::Value& JsonReport::AddInterval(double start, double end,
                                                 const std::vector<StreamSample>& totals) {
  http::json::Array streams;
  std::uint64_t sum_bytes = 0;
  std::int64_t sum_retransmits = 0;
  for (std::size_t i = 0; i < setup_.streams.size() && i < totals.size(); ++i) {
    const StreamSample& now = totals[i];
    // A total of 5000 after 3000 gives 2000 for this interval. The min keeps the unsigned
    // subtraction from wrapping to a huge number if a total is ever below the previous one, giving
    // 0 instead.
    const std::uint64_t bytes = now.bytes - std::min(now.bytes, previous_[i].bytes);
    sum_bytes += bytes;
    http::json::Record stream = Span(setup_.streams[i].socket, start, end, bytes);
    if (sending() && now.tcp.valid) {
      // The kernel's count runs since the connection began. Without a valid earlier sample the
      // baseline is 0, so the first interval also takes in whatever was retransmitted before it.
      const std::uint32_t before = previous_[i].tcp.valid ? previous_[i].tcp.total_retransmits : 0;
      const std::int64_t retransmits =
          static_cast<std::int64_t>(now.tcp.total_retransmits) - before;
      sum_retransmits += retransmits;
      stream.emplace_back("retransmits", retransmits);
      stream.emplace_back("snd_cwnd", now.tcp.snd_cwnd);
      stream.emplace_back("snd_wnd", now.tcp.snd_wnd);
      stream.emplace_back("rtt", now.tcp.rtt);
      stream.emplace_back("rttvar", now.tcp.rttvar);
      stream.emplace_back("pmtu", now.tcp.pmtu);

      // These extremes and sums build up over the intervals and are only read in End. An interval
      // without a valid sample leaves them alone, so it does not distort the mean.
      SenderStats& stats = sender_stats_[i];
      stats.max_cwnd = std::max(stats.max_cwnd, now.tcp.snd_cwnd);
      stats.max_wnd = std::max(stats.max_wnd, now.tcp.snd_wnd);
      stats.max_rtt = std::max(stats.max_rtt, now.tcp.rtt);
      // The first sample seeds the minimum; compared with the initial 0, no real round-trip time
      // would ever become the smallest.
      stats.min_rtt = stats.rtt_count == 0 ? now.tcp.rtt : std::min(stats.min_rtt, now.tcp.rtt);
      stats.rtt_sum += now.tcp.rtt;
      ++stats.rtt_count;
    }
    stream.emplace_back("omitted", false);
    // This flag tells whether this host sends, the same for every stream and sum of the report.
    stream.emplace_back("sender", sending());
    streams.emplace_back(std::move(stream));
    // The whole sample is kept, not just the bytes, because the next interval also needs the
    // retransmit count and its validity.
    previous_[i] = now;
  }
  http::json::Record sum = Span(-1, start, end, sum_bytes);
  if (sending()) sum.emplace_back("retransmits", sum_retransmits);
  sum.emplace_back("omitted", false);
  sum.emplace_back("sender", sending());
  intervals_.emplace_back(
      http::json::Record{{"streams", std::move(streams)}, {"sum", std::move(sum)}});
  // The reference points into intervals_, so use it before the next interval is added.
  return intervals_.back();
}

SideResults JsonReport::OurResults(Side side, double seconds,
                                   const std::vector<StreamSample>& totals, CpuUse cpu,
                                   std::string congestion) {
  const bool sending = side == Side::kSender;
  SideResults ours;
  ours.cpu_total = cpu.total;
  ours.cpu_user = cpu.user;
  ours.cpu_system = cpu.system;
  // End reads the same flag from the server's results and accepts only 1 as a yes.
  ours.sender_has_retransmits = sending ? 1 : -1;
  ours.congestion = std::move(congestion);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    StreamResult stream;
    // End looks up the server's streams by StreamId too, so both sides' figures meet under the
    // same number.
    stream.id = StreamId(i);
    stream.bytes = totals[i].bytes;
    // -1 marks a count that is not known, either because this side receives or because the kernel
    // gave no sample; End likewise ignores a negative count from the server.
    stream.retransmits =
        sending && totals[i].tcp.valid ? std::int64_t{totals[i].tcp.total_retransmits} : -1;
    stream.end_time = seconds;
    ours.streams.push_back(stream);
  }
  return ours;
}

const http::json::Value& JsonReport::End(double seconds, const std::vector<StreamSample>& totals,
                                         CpuUse cpu, std::string congestion,
                                         const SideResults& server) {
  // The sender's figures come from the side that sent, the receiver's from the other.
  const bool server_has_retransmits = server.sender_has_retransmits == 1;
  // When this host receives, only the server can know the retransmits. If it does not report them,
  // the members are left out below rather than shown as 0.
  const bool retransmits_known = sending() || server_has_retransmits;
  http::json::Array streams;
  std::uint64_t sent_total = 0, received_total = 0;
  std::int64_t retransmits_total = 0;
  double sent_seconds = 0, received_seconds = 0;
  for (std::size_t i = 0; i < setup_.streams.size() && i < totals.size(); ++i) {
    const int socket = setup_.streams[i].socket;
    // The server lists its streams by the numbers they were given; fall back to the position.
    const StreamResult* remote = nullptr;
    for (const StreamResult& s : server.streams) {
      if (s.id == StreamId(i)) remote = &s;
    }
    // If the server listed fewer streams than were opened, remote stays null here, and the stream
    // gets 0 remote bytes over our own duration.
    if (remote == nullptr && i < server.streams.size()) remote = &server.streams[i];
    const std::uint64_t remote_bytes = remote ? remote->bytes : 0;
    const double remote_seconds = remote ? remote->end_time - remote->start_time : seconds;

    // In a normal test our totals are what was sent and the server's are what was received;
    // reversed, the roles swap, and the durations below swap with them.
    const std::uint64_t sent = sending() ? totals[i].bytes : remote_bytes;
    const std::uint64_t received = sending() ? remote_bytes : totals[i].bytes;
    const double send_seconds = sending() ? seconds : remote_seconds;
    const double receive_seconds = sending() ? remote_seconds : seconds;
    std::int64_t retransmits = 0;
    if (sending()) {
      // This is the count since the connection began, not a sum of the intervals.
      retransmits = totals[i].tcp.valid ? totals[i].tcp.total_retransmits : 0;
    } else if (remote && remote->retransmits >= 0) {
      retransmits = remote->retransmits;
    }

    http::json::Record sender = Span(socket, 0, send_seconds, sent);
    if (retransmits_known) sender.emplace_back("retransmits", retransmits);
    if (sending()) {
      const SenderStats& stats = sender_stats_[i];
      sender.emplace_back("max_snd_cwnd", stats.max_cwnd);
      sender.emplace_back("max_snd_wnd", stats.max_wnd);
      sender.emplace_back("max_rtt", stats.max_rtt);
      sender.emplace_back("min_rtt", stats.min_rtt);
      // An integer mean: samples of 100, 200 and 301 microseconds give 200. With no samples at all
      // it is 0.
      sender.emplace_back("mean_rtt",
                          stats.rtt_count ? stats.rtt_sum / stats.rtt_count : std::uint64_t{0});
    }
    sender.emplace_back("sender", sending());
    http::json::Record receiver = Span(socket, 0, receive_seconds, received);
    receiver.emplace_back("sender", sending());
    streams.emplace_back(
        http::json::Record{{"sender", std::move(sender)}, {"receiver", std::move(receiver)}});

    sent_total += sent;
    received_total += received;
    retransmits_total += retransmits;
    // Streams run side by side, so the sums span the longest of them and not their total: two
    // streams of 10 seconds at 1000000 bytes each sum to 2000000 bytes over 10 seconds, or 1600000
    // bits per second.
    sent_seconds = std::max(sent_seconds, send_seconds);
    received_seconds = std::max(received_seconds, receive_seconds);
  }

  http::json::Record sum_sent = Span(-1, 0, sent_seconds, sent_total);
  if (retransmits_known) sum_sent.emplace_back("retransmits", retransmits_total);
  sum_sent.emplace_back("sender", sending());
  http::json::Record sum_received = Span(-1, 0, received_seconds, received_total);
  sum_received.emplace_back("sender", sending());
  http::json::Record end{
      {"streams", std::move(streams)},
      {"sum_sent", std::move(sum_sent)},
      {"sum_received", std::move(sum_received)},
      {"cpu_utilization_percent", http::json::Record{{"host_total", cpu.total},
                                                     {"host_user", cpu.user},
                                                     {"host_system", cpu.system},
                                                     {"remote_total", server.cpu_total},
                                                     {"remote_user", server.cpu_user},
                                                     {"remote_system", server.cpu_system}}}};
  // The algorithm follows the direction of the data, as the byte counts do; an empty name leaves
  // its member out.
  const std::string& sender_cc = sending() ? congestion : server.congestion;
  const std::string& receiver_cc = sending() ? server.congestion : congestion;
  if (!sender_cc.empty()) end.emplace_back("sender_tcp_congestion", sender_cc);
  if (!receiver_cc.empty()) end.emplace_back("receiver_tcp_congestion", receiver_cc);
  end_ = http::json::Value(std::move(end));
  return end_;
}

// Builds a fresh document from copies and changes nothing, so it can be called before End, and the
// intervals so far are then in it.
http::json::Value JsonReport::Document() const {
  const Iperf3Request& request = setup_.request;
  http::json::Array connected;
  for (const StreamEnds& s : setup_.streams) {
    connected.emplace_back(http::json::Record{{"socket", s.socket},
                                              {"local_host", s.local_host},
                                              {"local_port", s.local_port},
                                              {"remote_host", s.remote_host},
                                              {"remote_port", s.remote_port}});
  }
  // The members fixed at 0 describe settings for which the request has no field. The stream count
  // and duration are those asked for, not those measured.
  http::json::Record start{
      {"connected", std::move(connected)},
      {"version", setup_.version},
      {"system_info", setup_.system_info},
      {"timestamp",
       http::json::Record{{"time", http::HttpDate(static_cast<std::time_t>(setup_.timesecs))},
                          {"timesecs", setup_.timesecs}}},
      {"connecting_to", http::json::Record{{"host", request.host}, {"port", request.port}}},
      {"cookie", setup_.cookie},
      {"tcp_mss_default", setup_.tcp_mss_default},
      {"target_bitrate", 0},
      {"sock_bufsize", 0},
      {"sndbuf_actual", setup_.sndbuf_actual},
      {"rcvbuf_actual", setup_.rcvbuf_actual},
      {"test_start", http::json::Record{{"protocol", "TCP"},
                                        {"num_streams", request.streams},
                                        {"blksize", static_cast<std::int64_t>(kBlockSize)},
                                        {"omit", 0},
                                        {"duration", request.seconds},
                                        {"bytes", 0},
                                        {"blocks", 0},
                                        {"reverse", request.reverse ? 1 : 0},
                                        {"tos", 0},
                                        {"target_bitrate", 0}}}};
  return http::json::Record{{"start", std::move(start)}, {"intervals", intervals_}, {"end", end_}};
}

}  // namespace orbisk::nettest::iperf
