// HTTP load client for the benchmark: keep-alive connections on loopback, one request in flight
// per connection, a fixed number of requests in all, latency percentiles, and a hard deadline.
// One thread and one epoll set, so the client itself costs little beside the server.
//
//   load --port P --path /stat [--host 127.0.0.1] [--header "Key: k"]... [--connections C]
//        [--requests N] [--interval-ms MS] [--deadline SECONDS] [--pid SERVER_PID] [--reset-peak]
//        [--tls CA_FILE]
//   load --free-port                 prints a free loopback port
//   load --wait-port P [--deadline S] waits until something accepts on the port
//   load --cpu-of PID                prints the process's CPU time so far: cpu_us=...
//
// All connections are opened first; then every connection sends its first request at once, and
// each answer is followed by the connection's next request until N have been sent, at once or,
// with --interval-ms, after that pause (which leaves the server idle between requests, as a
// client polling now and then does). With --pid,
// the server's CPU time is read before the first connection and after the last answer: its own
// (the process CPU clock: every thread, exited ones included, in nanoseconds) and that of the
// children it has reaped (cutime + cstime of /proc/PID/stat). --reset-peak sets the server's
// peak RSS (VmHWM) back to its current RSS first, so the figure printed is this run's peak.
//
// Prints one line of key=value pairs: requests ok errors wall_ms rps p50_us p90_us p99_us max_us
// and, with --pid, cpu_us child_cpu_us rss_kib hwm_kib. A request counts as failed when its
// answer is not 2xx, when its connection breaks, or when the deadline passes before its answer.
//
// With --tls the connections speak HTTPS, verifying the server's chain against CA_FILE (not its
// name), and shake hands 128 at a time. The server is then sampled once every connection has
// finished its handshake, so that the figures are those of requests over kept-alive connections;
// handshakes are measured apart.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Micros = std::int64_t;

Micros NowMicros() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Micros>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// TLS handshakes this client runs at once while it opens its connections.
constexpr std::size_t kHandshakesAtOnce = 128;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "load: %s\n", what.c_str());
  std::exit(2);
}

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string path = "/";
  std::vector<std::string> headers;
  int connections = 1;
  long requests = 1;
  double deadline_s = 60;
  int pid = 0;
  bool reset_peak = false;
  int interval_ms = 0;  // pause on each connection between an answer and the next request
  std::string tls_ca;   // HTTPS, trusting this CA file; empty: plain HTTP
};

// The server's counters, read from outside.
struct ServerSample {
  std::int64_t cpu_ns = 0;       // own CPU, every thread
  std::int64_t child_ticks = 0;  // cutime + cstime
  long rss_kib = 0;
  long hwm_kib = 0;
};

long StatusField(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t len = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, len, name) == 0 && line.size() > len && line[len] == ':') {
      return std::atol(line.c_str() + len + 1);
    }
  }
  return -1;
}

ServerSample SampleServer(int pid) {
  ServerSample s;
  clockid_t clock;
  if (::clock_getcpuclockid(pid, &clock) != 0) Die("no CPU clock for pid " + std::to_string(pid));
  timespec ts;
  if (::clock_gettime(clock, &ts) != 0) Die("cannot read the CPU clock of the server");
  s.cpu_ns = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;

  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it start past its closing parenthesis.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) Die("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // Fields from 3 (state) on; cutime and cstime are fields 16 and 17.
  if (f.size() < 15) Die("short /proc/PID/stat");
  s.child_ticks = std::atoll(f[13].c_str()) + std::atoll(f[14].c_str());
  s.rss_kib = StatusField(pid, "VmRSS");
  s.hwm_kib = StatusField(pid, "VmHWM");
  return s;
}

void ResetPeak(int pid) {
  // "5" resets VmHWM to the current RSS (kernel 4.0 and later).
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5\n";
}

sockaddr_in Address(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) Die("bad IPv4 address " + host);
  return addr;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Address("127.0.0.1", 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool WaitPort(const std::string& host, int port, double deadline_s) {
  const Micros end = NowMicros() + static_cast<Micros>(deadline_s * 1e6);
  sockaddr_in addr = Address(host, port);
  while (NowMicros() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    ::usleep(20'000);
  }
  return false;
}

// Incremental reader of one HTTP/1.1 answer: Content-Length or chunked body.
class AnswerReader {
 public:
  enum class State { kIncomplete, kDone, kBad };

  void Reset() {
    buf_.clear();
    head_end_ = 0;
    status_ = 0;
    content_length_ = -1;
    chunked_ = false;
    close_ = false;
  }

  // Takes new bytes; kDone once the whole answer is in, with the bytes past it kept.
  State Feed(const char* data, std::size_t n) {
    buf_.append(data, n);
    if (head_end_ == 0) {
      std::size_t end = buf_.find("\r\n\r\n");
      if (end == std::string::npos) return State::kIncomplete;
      head_end_ = end + 4;
      if (!ParseHead(std::string_view(buf_).substr(0, end))) return State::kBad;
    }
    if (chunked_) return ChunkedDone();
    if (content_length_ < 0) return State::kBad;  // every answer here says how long it is
    if (buf_.size() - head_end_ < static_cast<std::size_t>(content_length_)) {
      return State::kIncomplete;
    }
    if (buf_.size() != head_end_ + static_cast<std::size_t>(content_length_)) return State::kBad;
    return State::kDone;
  }

  int status() const { return status_; }
  bool close() const { return close_; }

 private:
  static bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }

  bool ParseHead(std::string_view head) {
    if (head.size() < 12 || head.substr(0, 5) != "HTTP/") return false;
    status_ = std::atoi(std::string(head.substr(9, 3)).c_str());
    std::size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos) {
      pos += 2;
      std::size_t end = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, end == std::string_view::npos ? end : end - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (IEquals(name, "content-length"))
          content_length_ = std::atol(std::string(value).c_str());
        if (IEquals(name, "transfer-encoding") && IEquals(value, "chunked")) chunked_ = true;
        if (IEquals(name, "connection") && IEquals(value, "close")) close_ = true;
      }
      pos = end;
    }
    return status_ > 0;
  }

  // Walks the chunks from the start of the body each time; bodies here are small.
  State ChunkedDone() {
    std::size_t pos = head_end_;
    for (;;) {
      std::size_t eol = buf_.find("\r\n", pos);
      if (eol == std::string::npos) return State::kIncomplete;
      char* end = nullptr;
      unsigned long size = std::strtoul(buf_.c_str() + pos, &end, 16);
      if (end == buf_.c_str() + pos) return State::kBad;
      pos = eol + 2;
      if (size == 0) {
        // Trailers end with an empty line.
        std::size_t trailer_end = buf_.find("\r\n", pos);
        while (trailer_end != std::string::npos && trailer_end != pos) {
          pos = trailer_end + 2;
          trailer_end = buf_.find("\r\n", pos);
        }
        if (trailer_end == std::string::npos) return State::kIncomplete;
        return State::kDone;
      }
      if (buf_.size() < pos + size + 2) return State::kIncomplete;
      pos += size + 2;
    }
  }

  std::string buf_;
  std::size_t head_end_ = 0;
  int status_ = 0;
  long content_length_ = -1;
  bool chunked_ = false;
  bool close_ = false;
};

struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;  // with --tls
  bool tcp_up = false;
  bool connected = false;  // ready for requests: TCP up, and the TLS handshake done
  bool busy = false;       // a request is out and its answer not complete
  Micros sent_at = 0;
  std::size_t write_off = 0;
  AnswerReader reader;
};

class Load {
 public:
  explicit Load(const Options& o) : o_(o), addr_(Address(o.host, o.port)) {
    request_ =
        "GET " + o.path + " HTTP/1.1\r\nHost: " + o.host + ":" + std::to_string(o.port) + "\r\n";
    for (const std::string& h : o.headers) request_ += h + "\r\n";
    request_ += "\r\n";
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    deadline_ = NowMicros() + static_cast<Micros>(o.deadline_s * 1e6);
    if (!o.tls_ca.empty()) {
      tls_ = SSL_CTX_new(TLS_client_method());
      if (SSL_CTX_load_verify_locations(tls_, o.tls_ca.c_str(), nullptr) != 1) {
        Die("cannot load " + o.tls_ca);
      }
      SSL_CTX_set_verify(tls_, SSL_VERIFY_PEER, nullptr);
      static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
      SSL_CTX_set_alpn_protos(tls_, kAlpn, sizeof kAlpn);
    }
  }

  void Run() {
    conns_.resize(static_cast<std::size_t>(o_.connections));
    if (o_.pid != 0) {
      if (o_.reset_peak) ResetPeak(o_.pid);
      if (!tls_) before_ = SampleServer(o_.pid);
    }
    // Open every connection before any request goes out. Over TLS, kHandshakesAtOnce at most
    // shake hands at a time: this one thread would answer the server's flights of hundreds of
    // handshakes too late for the server, which drops the oldest past 256 in progress.
    const std::size_t at_once = tls_ ? kHandshakesAtOnce : conns_.size();
    std::size_t opened = 0;
    std::size_t pending = 0;
    std::vector<epoll_event> events(1024);
    while ((opened < conns_.size() || pending > 0) && NowMicros() < deadline_) {
      for (; opened < conns_.size() && pending < at_once; ++opened) {
        Open(opened);
        if (!conns_[opened].connected) ++pending;
      }
      if (pending == 0) continue;
      int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int k = 0; k < n; ++k) {
        const std::size_t i = events[static_cast<std::size_t>(k)].data.u64;
        if (conns_[i].connected) continue;
        if (Establish(i)) --pending;
      }
    }
    if (opened < conns_.size() || pending > 0) {
      Die("connections not established before the deadline");
    }
    if (o_.pid != 0 && tls_) before_ = SampleServer(o_.pid);

    start_ = NowMicros();
    for (std::size_t i = 0; i < conns_.size() && sent_ < o_.requests; ++i) Send(i);
    while (done_ < sent_ && NowMicros() < deadline_) {
      int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), SendDue());
      for (int k = 0; k < n; ++k) {
        const epoll_event& ev = events[static_cast<std::size_t>(k)];
        Service(ev.data.u64, ev.events);
      }
    }
    end_ = NowMicros();
    if (o_.pid != 0) after_ = SampleServer(o_.pid);
    for (std::size_t i = 0; i < conns_.size(); ++i) CloseConnection(i);
    Report();
  }

 private:
  void Open(std::size_t i) {
    Connection& c = conns_[i];
    c = Connection{};
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) Die(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
    if (rc != 0 && errno != EINPROGRESS) Die(std::string("connect: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
    if (rc == 0) Establish(i);
  }

  // Moves connection i on towards ready: the TCP connect, then the TLS handshake. True once
  // it is ready for requests.
  bool Establish(std::size_t i) {
    Connection& c = conns_[i];
    if (!c.tcp_up) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) Die(std::string("connect: ") + std::strerror(err));
      c.tcp_up = true;
      if (tls_) {
        c.ssl = SSL_new(tls_);
        SSL_set_fd(c.ssl, c.fd);
        SSL_set_connect_state(c.ssl);
      }
    }
    if (c.ssl) {
      int rc = SSL_do_handshake(c.ssl);
      if (rc != 1) {
        switch (SSL_get_error(c.ssl, rc)) {
          case SSL_ERROR_WANT_READ:
            Watch(i, EPOLLIN | EPOLLRDHUP);
            return false;
          case SSL_ERROR_WANT_WRITE:
            Watch(i, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
            return false;
          default:
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            Die(std::string("TLS handshake: ") + text);
        }
      }
    }
    c.connected = true;
    Watch(i, EPOLLIN | EPOLLRDHUP);
    return true;
  }

  void CloseConnection(std::size_t i) {
    Connection& c = conns_[i];
    if (c.ssl != nullptr) SSL_free(c.ssl);
    c.ssl = nullptr;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }

  // One step of I/O on connection i, through TLS when it has it: bytes moved, or -1 with
  // `again` set when the socket must become ready (for `want_write` or for reading) first.
  ssize_t Transfer(std::size_t i, char* data, std::size_t size, bool write, bool& again,
                   bool& want_write) {
    Connection& c = conns_[i];
    again = false;
    want_write = false;
    if (c.ssl == nullptr) {
      ssize_t n = write ? ::send(c.fd, data, size, MSG_NOSIGNAL) : ::recv(c.fd, data, size, 0);
      if (n < 0 && errno == EAGAIN) {
        again = true;
        want_write = write;
      }
      return n;
    }
    int n = write ? SSL_write(c.ssl, data, static_cast<int>(size))
                  : SSL_read(c.ssl, data, static_cast<int>(size));
    if (n > 0) return n;
    switch (SSL_get_error(c.ssl, n)) {
      case SSL_ERROR_WANT_READ:
        again = true;
        return -1;
      case SSL_ERROR_WANT_WRITE:
        again = true;
        want_write = true;
        return -1;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      default:
        ERR_clear_error();
        return -1;
    }
  }

  void Watch(std::size_t i, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = i;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, conns_[i].fd, &ev);
  }

  void Send(std::size_t i) {
    Connection& c = conns_[i];
    c.busy = true;
    c.write_off = 0;
    c.reader.Reset();
    c.sent_at = NowMicros();
    ++sent_;
    Flush(i);
  }

  // The next request on connection i: at once, or after the pause between requests.
  void SendNext(std::size_t i) {
    if (o_.interval_ms <= 0) {
      Send(i);
      return;
    }
    ++sent_;  // reserved now, so that no other connection takes it
    due_.push_back({NowMicros() + static_cast<Micros>(o_.interval_ms) * 1000, i});
  }

  // Sends the paced requests whose time has come; returns the milliseconds until the next one.
  int SendDue() {
    while (!due_.empty() && due_.front().at <= NowMicros()) {
      std::size_t i = due_.front().connection;
      due_.pop_front();
      --sent_;
      if (conns_[i].fd >= 0 && conns_[i].connected) Send(i);
    }
    if (due_.empty()) return 50;
    return static_cast<int>(std::min<Micros>(50, (due_.front().at - NowMicros()) / 1000 + 1));
  }

  void Flush(std::size_t i) {
    Connection& c = conns_[i];
    while (c.write_off < request_.size()) {
      bool again = false;
      bool want_write = false;
      ssize_t n = Transfer(i, request_.data() + c.write_off, request_.size() - c.write_off,
                           /*write=*/true, again, want_write);
      if (n <= 0) {
        if (again) {
          Watch(i, want_write ? EPOLLIN | EPOLLOUT | EPOLLRDHUP : EPOLLIN | EPOLLRDHUP);
          return;
        }
        Fail(i);
        return;
      }
      c.write_off += static_cast<std::size_t>(n);
    }
    Watch(i, EPOLLIN | EPOLLRDHUP);
  }

  // The request on connection i failed: count it, and go on over a fresh connection when
  // requests remain; the next one goes out once it is established (see Service).
  void Fail(std::size_t i) {
    ++errors_;
    ++done_;
    Reopen(i);
  }

  void Reopen(std::size_t i) {
    CloseConnection(i);
    if (sent_ >= o_.requests) return;
    Open(i);
    if (conns_[i].connected) Send(i);
  }

  void Service(std::size_t i, std::uint32_t events) {
    Connection& c = conns_[i];
    if (c.fd < 0) return;
    if (!c.connected) {
      if (Establish(i) && sent_ < o_.requests) Send(i);
      return;
    }
    if (!c.busy) return;
    if ((events & EPOLLOUT) && c.write_off < request_.size()) Flush(i);
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    char buf[65536];
    for (;;) {
      bool again = false;
      bool want_write = false;
      ssize_t n = Transfer(i, buf, sizeof buf, /*write=*/false, again, want_write);
      if (n < 0) {
        if (again) {
          if (want_write) Watch(i, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
          return;
        }
        c.busy = false;
        Fail(i);
        return;
      }
      if (n == 0) {
        c.busy = false;
        Fail(i);
        return;
      }
      AnswerReader::State state = c.reader.Feed(buf, static_cast<std::size_t>(n));
      if (state == AnswerReader::State::kIncomplete) continue;
      c.busy = false;
      if (state == AnswerReader::State::kBad) {
        Fail(i);
        return;
      }
      latencies_.push_back(NowMicros() - c.sent_at);
      ++done_;
      if (c.reader.status() >= 200 && c.reader.status() < 300) {
        ++ok_;
      } else {
        ++errors_;
      }
      if (c.reader.close()) {
        Reopen(i);
        return;
      }
      if (sent_ < o_.requests) SendNext(i);
      return;
    }
  }

  static Micros Percentile(const std::vector<Micros>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()));
    if (rank > 0 && static_cast<double>(rank) == p / 100.0 * static_cast<double>(sorted.size())) {
      --rank;
    }
    return sorted[std::min(rank, sorted.size() - 1)];
  }

  void Report() {
    // Requests never sent, or never answered before the deadline, failed.
    const long unanswered = o_.requests - done_;
    errors_ += unanswered;
    std::sort(latencies_.begin(), latencies_.end());
    const double wall_ms = static_cast<double>(end_ - start_) / 1000.0;
    std::printf("requests=%ld ok=%ld errors=%ld wall_ms=%.1f rps=%.0f", o_.requests, ok_, errors_,
                wall_ms, wall_ms > 0 ? static_cast<double>(ok_) * 1000.0 / wall_ms : 0.0);
    std::printf(" p50_us=%" PRId64 " p90_us=%" PRId64 " p99_us=%" PRId64 " max_us=%" PRId64,
                Percentile(latencies_, 50), Percentile(latencies_, 90), Percentile(latencies_, 99),
                latencies_.empty() ? 0 : latencies_.back());
    if (o_.pid != 0) {
      const long tick = ::sysconf(_SC_CLK_TCK);
      std::printf(" cpu_us=%.1f child_cpu_us=%.0f rss_kib=%ld hwm_kib=%ld",
                  static_cast<double>(after_.cpu_ns - before_.cpu_ns) / 1000.0,
                  static_cast<double>(after_.child_ticks - before_.child_ticks) * 1e6 /
                      static_cast<double>(tick),
                  after_.rss_kib, after_.hwm_kib);
    }
    std::printf("\n");
  }

  const Options& o_;
  SSL_CTX* tls_ = nullptr;
  sockaddr_in addr_;
  std::string request_;
  int epoll_;
  Micros deadline_;
  Micros start_ = 0;
  Micros end_ = 0;
  std::vector<Connection> conns_;
  long sent_ = 0;
  long done_ = 0;
  long ok_ = 0;
  long errors_ = 0;
  std::vector<Micros> latencies_;
  struct Due {
    Micros at;
    std::size_t connection;
  };
  std::deque<Due> due_;  // paced requests not yet sent, in order of their time
  ServerSample before_;
  ServerSample after_;
};

void RaiseFileLimit() {
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int wait_port = 0;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) Die(std::string("missing value after ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--free-port") {
      std::printf("%d\n", FreePort());
      return 0;
    } else if (arg == "--cpu-of") {
      const ServerSample sample = SampleServer(std::atoi(value(i).c_str()));
      std::printf("cpu_us=%.1f\n", static_cast<double>(sample.cpu_ns) / 1000.0);
      return 0;
    } else if (arg == "--wait-port") {
      wait_port = std::atoi(value(i).c_str());
    } else if (arg == "--host") {
      o.host = value(i);
    } else if (arg == "--port") {
      o.port = std::atoi(value(i).c_str());
    } else if (arg == "--path") {
      o.path = value(i);
    } else if (arg == "--header") {
      o.headers.push_back(value(i));
    } else if (arg == "--connections") {
      o.connections = std::atoi(value(i).c_str());
    } else if (arg == "--requests") {
      o.requests = std::atol(value(i).c_str());
    } else if (arg == "--deadline") {
      o.deadline_s = std::atof(value(i).c_str());
    } else if (arg == "--pid") {
      o.pid = std::atoi(value(i).c_str());
    } else if (arg == "--interval-ms") {
      o.interval_ms = std::atoi(value(i).c_str());
    } else if (arg == "--reset-peak") {
      o.reset_peak = true;
    } else if (arg == "--tls") {
      o.tls_ca = value(i);
    } else {
      Die("unknown argument " + std::string(arg));
    }
  }
  if (wait_port != 0) return WaitPort(o.host, wait_port, o.deadline_s) ? 0 : 1;
  if (o.port <= 0 || o.connections <= 0 || o.requests <= 0 || o.deadline_s <= 0) {
    Die("need --port, and positive --connections, --requests and --deadline");
  }
  if (o.connections > o.requests) o.connections = static_cast<int>(o.requests);
  RaiseFileLimit();
  Load(o).Run();
  return 0;
}
