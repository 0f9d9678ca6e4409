#include "nettest/iperf/io/iperf_run.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <ctime>

#include "base/ascii.hpp"
#include "base/version.hpp"
#include "http/io/close_on_exec.hpp"
#include "http/io/endpoint_text.hpp"
#include "http/io/listener.hpp"
#include "nettest/iperf/server_states.hpp"

namespace orbisk::nettest::iperf {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using iperf::Iperf3Outcome;

// What every sending stream writes: the content does not matter, only that it is not all zeros
// (a compressing link would flatter them).
const std::vector<char>& Block() {
  static const std::vector<char> block = [] {
    std::vector<char> b(iperf::kBlockSize);
    std::uint32_t x = 2463534242u;
    for (char& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return b;
  }();
  return block;
}

std::string SystemInfo() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  return std::string(names.sysname) + " " + names.nodename + " " + names.release + " " +
         names.version + " " + names.machine;
}

long Microseconds(const timeval& t) { return t.tv_sec * 1'000'000L + t.tv_usec; }

void CpuTimes(long (&out)[2]) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  out[0] = Microseconds(usage.ru_utime);
  out[1] = Microseconds(usage.ru_stime);
}

std::string Lowered(const boost::system::error_code& ec) { return base::ToLower(ec.message()); }

}  // namespace

IperfRun::IperfRun(asio::any_io_executor executor, SocketAddress address,
                   iperf::Iperf3Request request, std::chrono::milliseconds second)
    : executor_(executor),
      address_(address),
      request_(std::move(request)),
      second_(second),
      cookie_(iperf::MakeCookie()),
      control_(executor),
      ticker_(executor) {}

void IperfRun::Run(Interval interval, Done done) {
  interval_ = std::move(interval);
  done_ = std::move(done);
  asio::co_spawn(
      executor_, [self = shared_from_this()] { return self->Control(); }, http::LogEscaped);
}

void IperfRun::Stop(Iperf3Outcome outcome) {
  if (finished_) return;
  // A server left in the middle of a test waits for its client; this frees it at once.
  if (control_.is_open()) {
    const signed char state = iperf::kClientTerminate;
    ::send(control_.native_handle(), &state, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  if (outcome.kind == Iperf3Outcome::Kind::kCancelled) done_.Drop();
  Fail(outcome.kind, std::move(outcome.error));
}

void IperfRun::Fail(Iperf3Outcome::Kind kind, std::string error) {
  if (finished_) return;
  finished_ = true;
  Close();
  interval_ = nullptr;
  done_({kind, std::move(error), {}});
}

void IperfRun::Close() {
  running_ = false;
  boost::system::error_code ignored;
  ticker_.cancel();
  control_.close(ignored);
  for (auto& stream : streams_) stream->close(ignored);
}

Error IperfRun::Connect(tcp::socket& socket) {
  boost::system::error_code ec;
  http::OpenCloseOnExec(socket, address_.family() == AF_INET6 ? tcp::v6() : tcp::v4(), ec);
  if (ec) return Error::New("socket: " + Lowered(ec));
  return {};
}

awaitable<void> IperfRun::Control() {
  auto self = shared_from_this();
  tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), address_.get(), address_.size);
  endpoint.resize(address_.size);
  endpoint.port(static_cast<unsigned short>(request_.port));
  where_ = http::EndpointText(endpoint);

  if (Error err = Connect(control_)) {
    Fail(Iperf3Outcome::Kind::kFailed, err.message());
    co_return;
  }
  boost::system::error_code ec;
  co_await control_.async_connect(endpoint, asio::redirect_error(use_awaitable, ec));
  if (finished_) co_return;
  if (ec) {
    Fail(Iperf3Outcome::Kind::kPeer, "connect " + where_ + ": " + Lowered(ec));
    co_return;
  }
  co_await asio::async_write(control_, asio::buffer(cookie_),
                             asio::redirect_error(use_awaitable, ec));

  iperf::ServerStates states;
  for (;;) {
    if (finished_) co_return;
    if (ec) {
      LostControl(ec);
      co_return;
    }
    signed char state = 0;
    co_await asio::async_read(control_, asio::buffer(&state, 1),
                              asio::redirect_error(use_awaitable, ec));
    if (finished_) co_return;
    if (ec) {
      LostControl(ec);
      co_return;
    }
    if (Error err = states.Take(state, test_end_sent_)) {
      Fail(Iperf3Outcome::Kind::kPeer, err.message());
      co_return;
    }
    if (co_await OnState(state, ec) == Next::kStop) co_return;
  }
}

void IperfRun::LostControl(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) {
    Fail(Iperf3Outcome::Kind::kPeer, "the server closed the control connection");
  } else {
    Fail(Iperf3Outcome::Kind::kPeer, "control connection to " + where_ + ": " + Lowered(ec));
  }
}

awaitable<IperfRun::Next> IperfRun::OnState(signed char state, boost::system::error_code& ec) {
  switch (state) {
    case iperf::kParamExchange:
      co_return co_await SendParameters(ec);
    case iperf::kCreateStreams:
      co_return co_await CreateStreams();
    case iperf::kTestStart:
    case iperf::kIperfDone:
      co_return Next::kReadState;
    case iperf::kTestRunning:
      StartStreams();
      co_return Next::kReadState;
    case iperf::kExchangeResults:
      co_return co_await ExchangeResults(ec);
    case iperf::kDisplayResults:
      co_return co_await DisplayResults(ec);
    case iperf::kAccessDenied:
      Fail(Iperf3Outcome::Kind::kPeer, "the server is busy running a test");
      co_return Next::kStop;
    case iperf::kServerTerminate:
      Fail(Iperf3Outcome::Kind::kPeer, "the server has terminated");
      co_return Next::kStop;
    case iperf::kServerError:
      co_await ServerError();
      co_return Next::kStop;
    default:  // `states` refuses every other state; kept so that none can slip through
      Fail(Iperf3Outcome::Kind::kPeer,
           "the server sent an unknown state " + std::to_string(static_cast<int>(state)));
      co_return Next::kStop;
  }
}

awaitable<IperfRun::Next> IperfRun::SendParameters(boost::system::error_code& ec) {
  const std::string params =
      iperf::Framed(iperf::ParametersMessage(request_, "orbisk " + std::string(base::kVersion)));
  co_await asio::async_write(control_, asio::buffer(params),
                             asio::redirect_error(use_awaitable, ec));
  co_return Next::kReadState;
}

awaitable<IperfRun::Next> IperfRun::CreateStreams() {
  if (Error err = co_await ConnectStreams()) {
    if (!finished_) Fail(Iperf3Outcome::Kind::kPeer, err.message());
    co_return Next::kStop;
  }
  co_return Next::kReadState;
}

void IperfRun::StartStreams() {
  if (running_ || !report_ || start_.time_since_epoch().count()) return;
  running_ = true;
  start_ = Clock::now();
  CpuTimes(cpu_start_us_);
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    if (request_.reverse) {
      asio::co_spawn(executor_, Receive(i), http::LogEscaped);
    } else {
      asio::co_spawn(executor_, Send(i), http::LogEscaped);
    }
  }
  asio::co_spawn(executor_, Tick(), http::LogEscaped);
}

awaitable<IperfRun::Next> IperfRun::ExchangeResults(boost::system::error_code& ec) {
  const std::string ours = iperf::Framed(iperf::ResultsMessage(iperf::JsonReport::OurResults(
      request_.reverse ? iperf::Side::kReceiver : iperf::Side::kSender, seconds_, final_totals_,
      cpu_, CongestionOfFirstStream())));
  co_await asio::async_write(control_, asio::buffer(ours), asio::redirect_error(use_awaitable, ec));
  if (finished_ || ec) co_return Next::kReadState;  // the loop says why it ends
  unsigned char length_bytes[4] = {};
  co_await asio::async_read(control_, asio::buffer(length_bytes),
                            asio::redirect_error(use_awaitable, ec));
  if (finished_ || ec) co_return Next::kReadState;
  Result<std::uint32_t> length = iperf::FrameLength(length_bytes);
  if (length.err) {
    Fail(Iperf3Outcome::Kind::kPeer, length.err.message());
    co_return Next::kStop;
  }
  std::string text(length.value, '\0');
  co_await asio::async_read(control_, asio::buffer(text), asio::redirect_error(use_awaitable, ec));
  if (finished_ || ec) co_return Next::kReadState;
  Result<iperf::SideResults> read = iperf::ReadResults(text);
  if (read.err) {
    Fail(Iperf3Outcome::Kind::kPeer, read.err.message());
    co_return Next::kStop;
  }
  server_results_ = std::move(read.value);
  co_return Next::kReadState;
}

awaitable<IperfRun::Next> IperfRun::DisplayResults(boost::system::error_code& ec) {
  const signed char done_state = iperf::kIperfDone;
  co_await asio::async_write(control_, asio::buffer(&done_state, 1),
                             asio::redirect_error(use_awaitable, ec));
  if (finished_ || !report_) co_return Next::kStop;
  report_->End(seconds_, final_totals_, cpu_, CongestionOfFirstStream(), server_results_);
  http::json::Value document = report_->Document();
  finished_ = true;
  Close();
  interval_ = nullptr;
  done_({Iperf3Outcome::Kind::kResult, {}, std::move(document)});
  co_return Next::kStop;
}

awaitable<void> IperfRun::ServerError() {
  unsigned char numbers[8] = {};
  boost::system::error_code ec;
  co_await asio::async_read(control_, asio::buffer(numbers),
                            asio::redirect_error(use_awaitable, ec));
  if (finished_) co_return;
  auto number = [&numbers](int at) {
    return static_cast<std::int32_t>(
        (std::uint32_t{numbers[at]} << 24) | (std::uint32_t{numbers[at + 1]} << 16) |
        (std::uint32_t{numbers[at + 2]} << 8) | std::uint32_t{numbers[at + 3]});
  };
  Fail(Iperf3Outcome::Kind::kPeer,
       ec ? iperf::ServerErrorText(0, 0) : iperf::ServerErrorText(number(0), number(4)));
}

std::string IperfRun::CongestionOfFirstStream() const {
  return streams_.empty() ? "" : iperf::CongestionControl(streams_[0]->native_handle());
}

awaitable<Error> IperfRun::ConnectStreams() {
  auto self = shared_from_this();
  boost::system::error_code ec;
  const tcp::endpoint endpoint = control_.remote_endpoint(ec);
  if (ec) co_return Error::New("control connection: " + Lowered(ec));
  iperf::RunSetup setup;
  setup.request = request_;
  setup.version = "orbisk " + std::string(base::kVersion);
  setup.system_info = SystemInfo();
  setup.timesecs = static_cast<std::int64_t>(std::time(nullptr));
  setup.cookie = cookie_.substr(0, iperf::kCookieSize - 1);
  setup.tcp_mss_default = iperf::MaxSegment(control_.native_handle());
  for (int i = 0; i < request_.streams; ++i) {
    auto stream = std::make_unique<tcp::socket>(executor_);
    if (Error err = Connect(*stream)) co_return err;
    streams_.push_back(std::move(stream));
    bytes_.push_back(0);
    tcp::socket& socket = *streams_.back();
    co_await socket.async_connect(endpoint, asio::redirect_error(use_awaitable, ec));
    if (finished_) co_return Error::New("cancelled");
    if (ec) co_return Error::New("stream connection: " + Lowered(ec));
    co_await asio::async_write(socket, asio::buffer(cookie_),
                               asio::redirect_error(use_awaitable, ec));
    if (finished_) co_return Error::New("cancelled");
    if (ec) co_return Error::New("stream connection: " + Lowered(ec));
    iperf::StreamEnds ends;
    ends.socket = socket.native_handle();
    const tcp::endpoint local = socket.local_endpoint(ec);
    ends.local_host = http::HostText(local);
    ends.local_port = local.port();
    ends.remote_host = http::HostText(endpoint);
    ends.remote_port = endpoint.port();
    setup.streams.push_back(ends);
  }
  if (!streams_.empty()) {
    setup.sndbuf_actual = iperf::SendBuffer(streams_[0]->native_handle());
    setup.rcvbuf_actual = iperf::ReceiveBuffer(streams_[0]->native_handle());
  }
  report_.emplace(std::move(setup));
  co_return Error{};
}

awaitable<void> IperfRun::Send(std::size_t index) {
  auto self = shared_from_this();
  tcp::socket& socket = *streams_[index];
  const std::vector<char>& block = Block();
  boost::system::error_code ec;
  while (running_) {
    const std::size_t n = co_await socket.async_write_some(asio::buffer(block),
                                                           asio::redirect_error(use_awaitable, ec));
    if (!running_ || ec) break;
    bytes_[index] += n;
  }
}

awaitable<void> IperfRun::Receive(std::size_t index) {
  auto self = shared_from_this();
  tcp::socket& socket = *streams_[index];
  std::vector<char> buffer(iperf::kBlockSize);
  boost::system::error_code ec;
  // After the end the stream is still read (and not counted) until the server closes it, so
  // that a server writing with blocking calls never stalls on a full window.
  while (!finished_) {
    const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer),
                                                          asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    if (running_) bytes_[index] += n;
  }
}

std::vector<iperf::StreamSample> IperfRun::Totals() const {
  std::vector<iperf::StreamSample> totals(streams_.size());
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    totals[i].bytes = bytes_[i];
    if (!request_.reverse) totals[i].tcp = iperf::ReadTcpSample(streams_[i]->native_handle());
  }
  return totals;
}

iperf::CpuUse IperfRun::CpuSinceStart() const {
  long now[2] = {0, 0};
  CpuTimes(now);
  const double wall_us = std::chrono::duration<double, std::micro>(Clock::now() - start_).count();
  iperf::CpuUse cpu;
  if (wall_us <= 0) return cpu;
  cpu.user = 100.0 * static_cast<double>(now[0] - cpu_start_us_[0]) / wall_us;
  cpu.system = 100.0 * static_cast<double>(now[1] - cpu_start_us_[1]) / wall_us;
  cpu.total = cpu.user + cpu.system;
  return cpu;
}

awaitable<void> IperfRun::Tick() {
  auto self = shared_from_this();
  double previous = 0;
  for (int second = 1; second <= request_.seconds; ++second) {
    ticker_.expires_at(start_ + second * second_);
    boost::system::error_code ec;
    co_await ticker_.async_wait(asio::redirect_error(use_awaitable, ec));
    if (finished_ || ec) co_return;
    const bool last = second == request_.seconds;
    if (last) {
      running_ = false;
      // Writes under way are cancelled, so the totals are what went out by now.
      if (!request_.reverse) {
        for (auto& stream : streams_) stream->cancel(ec);
      }
    }
    const double now = std::chrono::duration<double>(Clock::now() - start_).count();
    std::vector<iperf::StreamSample> totals = Totals();
    const orbisk::http::json::Value& interval = report_->AddInterval(previous, now, totals);
    previous = now;
    if (Interval callback = interval_) callback(interval);  // a copy: it may stop the run
    if (finished_) co_return;
    if (last) {
      seconds_ = now;
      final_totals_ = std::move(totals);
      cpu_ = CpuSinceStart();
      const signed char state = iperf::kTestEnd;
      test_end_sent_ = true;  // before the write: the server may answer before it completes
      co_await asio::async_write(control_, asio::buffer(&state, 1),
                                 asio::redirect_error(use_awaitable, ec));
    }
  }
}

}  // namespace orbisk::nettest::iperf
