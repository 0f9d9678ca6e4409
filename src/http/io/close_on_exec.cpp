#include "http/io/close_on_exec.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orbisk::http {
namespace {

using tcp = asio::ip::tcp;

boost::system::error_code ErrnoCode(int err) {
  return boost::system::error_code(err, boost::system::system_category());
}

// A stream socket of the protocol's family, close-on-exec; -1 with `ec` set on failure.
int CloseOnExecSocket(const tcp& protocol, boost::system::error_code& ec) {
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  ec = fd < 0 ? ErrnoCode(errno) : boost::system::error_code();
  return fd;
}

}  // namespace

void OpenCloseOnExec(tcp::acceptor& acceptor, const tcp& protocol, boost::system::error_code& ec) {
  const int fd = CloseOnExecSocket(protocol, ec);
  if (fd < 0) return;
  acceptor.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

void OpenCloseOnExec(tcp::socket& socket, const tcp& protocol, boost::system::error_code& ec) {
  const int fd = CloseOnExecSocket(protocol, ec);
  if (fd < 0) return;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

asio::awaitable<tcp::socket> AcceptCloseOnExec(tcp::acceptor& acceptor,
                                               asio::any_io_executor executor,
                                               boost::system::error_code& ec) {
  tcp::socket socket(executor);
  // accept4 must not block the I/O thread when the connection it was woken for is gone.
  if (!acceptor.non_blocking()) {
    acceptor.non_blocking(true, ec);
    if (ec) co_return socket;
  }
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &size,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      socket.assign(peer.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
      if (ec) ::close(fd);
      // A burst of connections must not hold the I/O thread: let the work queued meanwhile run
      // before the next accept, as Asio's own accept does.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_return socket;
    }
    const int err = errno;
    // The wait follows an accept that found the queue empty, and the one I/O thread that runs
    // the reactor runs this too: the next connection's readiness cannot slip by unseen, although
    // Asio watches the socket edge-triggered.
    if (err == EAGAIN || err == EWOULDBLOCK) {
      co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return socket;
      continue;
    }
    // Asio passes over these too: a connection reset before it was taken, or a signal.
    if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
    ec = ErrnoCode(err);
    co_return socket;
  }
}

}  // namespace orbisk::http
