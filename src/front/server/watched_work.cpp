#include "front/server/watched_work.hpp"

#include <errno.h>
#include <sys/socket.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace orbisk::front::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t kMaxPipelined = 64 * 1024;
constexpr std::size_t kReadChunk = 4096;

// The work and the watch of one request; whichever ends first ends the other. Owned by the
// work's completion callback and the pending client wait, never by the waiting connection, which
// the watch resumes: so nothing keeps a cycle alive when the I/O context goes away mid-test.
class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(tcp::socket& socket, boost::beast::flat_buffer& buffer,
        std::shared_ptr<WatchedOutcome> result)
      : socket_(socket), buffer_(buffer), result_(std::move(result)) {}

  void Start(NetworkTestRunner& tests, DeferredWork& work, std::function<void()> resume) {
    resume_ = std::move(resume);
    try {
      cancel_ = work.start_async(tests, [self = shared_from_this()] { self->End(); });
    } catch (...) {
      result_->failure = std::current_exception();
      End();
      return;
    }
    WaitForClient();
  }

 private:
  void WaitForClient() {
    if (ended_) return;
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         if (!ec && !self->ended_) self->ClientReadable();
                       });
  }

  void ClientReadable() {
    char probe = 0;
    const ssize_t n = ::recv(socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      WaitForClient();
      return;
    }
    if (n <= 0) {
      // Closed (end of stream) or reset: nobody waits for the answer any more.
      result_->client_gone = true;
      auto cancel = std::move(cancel_);
      cancel_ = nullptr;
      if (cancel) cancel();
      End();
      return;
    }
    // A pipelined request: keep it for later, so that readiness means something new.
    auto space = buffer_.prepare(kReadChunk);
    const ssize_t got = ::recv(socket_.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (got > 0) buffer_.commit(static_cast<std::size_t>(got));
    if (buffer_.size() < kMaxPipelined) WaitForClient();
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    cancel_ = nullptr;
    boost::system::error_code ignored;
    socket_.cancel(ignored);  // the client watch
    auto resume = std::move(resume_);
    resume_ = nullptr;
    if (resume) resume();
  }

  tcp::socket& socket_;
  boost::beast::flat_buffer& buffer_;
  std::shared_ptr<WatchedOutcome> result_;
  std::function<void()> cancel_;
  std::function<void()> resume_;
  bool ended_ = false;
};

}  // namespace

asio::awaitable<WatchedOutcome> RunWatched(NetworkTestRunner& tests, DeferredWork& work,
                                           tcp::socket& socket, boost::beast::flat_buffer& buffer) {
  auto result = std::make_shared<WatchedOutcome>();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        // The coroutine's handler can only be moved; the work's callback must be copyable.
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto executor = asio::get_associated_executor(*shared);
        auto watch = std::make_shared<Watch>(socket, buffer, result);
        // Posted, never run inline: the work may end before this initiation returns.
        watch->Start(tests, work, [shared, executor] {
          asio::post(executor, [shared] { std::move (*shared)(); });
        });
      },
      asio::use_awaitable);
  co_return *result;
}

}  // namespace orbisk::front::server
