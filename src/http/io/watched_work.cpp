#include "http/io/watched_work.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <vector>

#include "base/call_once.hpp"

namespace orbisk::http {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kMaxPipelined = 64 * 1024;
constexpr std::size_t kReadChunk = 4096;

// The work and the watch of one request; whichever ends first ends the other. Owned by the
// work's completion callback and the pending client read, never by the waiting connection, which
// the watch resumes: so nothing keeps a cycle alive when the I/O context goes away mid-test.
class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(ReadSome read_some, std::function<void()> cancel_read, boost::beast::flat_buffer& buffer,
        std::shared_ptr<WatchedOutcome> result)
      : read_some_(std::move(read_some)),
        cancel_read_(std::move(cancel_read)),
        buffer_(buffer),
        result_(std::move(result)) {}

  void Start(Executors& executors, AsyncStart& work, std::function<void()> resume) {
    resume_ = std::move(resume);
    try {
      cancel_ = work.start(executors, [self = shared_from_this()] { self->End(); });
    } catch (...) {
      result_->failure = std::current_exception();
      End();
      return;
    }
    ReadClient();
  }

 private:
  // Where a read of the client's bytes goes: the buffer, or past its cap the sink.
  enum class ReadInto { kBuffer, kSink };

  void ReadClient() {
    if (ended_) return;
    reading_ = true;
    // Past the cap the bytes are read and dropped: the watch must go on, or a client that
    // pipelined that much and then left would not be seen leaving.
    const ReadInto into = buffer_.size() < kMaxPipelined ? ReadInto::kBuffer : ReadInto::kSink;
    if (into == ReadInto::kSink && sink_.empty()) sink_.resize(kReadChunk);
    read_some_(into == ReadInto::kBuffer ? buffer_.prepare(kReadChunk) : asio::buffer(sink_),
               [self = shared_from_this(), into](const boost::system::error_code& ec,
                                                 std::size_t n) { self->ClientRead(ec, n, into); });
  }

  void ClientRead(const boost::system::error_code& ec, std::size_t n, ReadInto into) {
    reading_ = false;
    // A pipelined request: kept for later, even when the work ended meanwhile.
    if (into == ReadInto::kBuffer && n > 0) buffer_.commit(n);
    if (into == ReadInto::kSink && n > 0) result_->input_dropped = true;
    if (ended_) {
      Resume();
      return;
    }
    if (ec) {
      // Closed (end of stream, or a TLS close), reset or broken: nobody waits for the answer.
      result_->client_gone = true;
      cancel_();
      End();
      return;
    }
    ReadClient();
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    cancel_.Drop();
    if (reading_) {
      cancel_read_();  // resumes once the read has completed
      return;
    }
    Resume();
  }

  void Resume() { resume_(); }

  ReadSome read_some_;
  std::function<void()> cancel_read_;
  boost::beast::flat_buffer& buffer_;
  std::vector<char> sink_;  // where bytes past the cap go
  std::shared_ptr<WatchedOutcome> result_;
  base::CallOnce<void()> cancel_;
  base::CallOnce<void()> resume_;
  bool reading_ = false;
  bool ended_ = false;
};

}  // namespace

asio::awaitable<WatchedOutcome> RunWatched(Executors& executors, AsyncStart& work,
                                           ReadSome read_some, std::function<void()> cancel_read,
                                           boost::beast::flat_buffer& buffer) {
  auto result = std::make_shared<WatchedOutcome>();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        // The coroutine's handler can only be moved; the work's callback must be copyable.
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto executor = asio::get_associated_executor(*shared);
        auto watch =
            std::make_shared<Watch>(std::move(read_some), std::move(cancel_read), buffer, result);
        // Posted, never run inline: the work may end before this initiation returns.
        watch->Start(executors, work, [shared, executor] {
          asio::post(executor, [shared] { std::move (*shared)(); });
        });
      },
      asio::use_awaitable);
  co_return *result;
}

}  // namespace orbisk::http
