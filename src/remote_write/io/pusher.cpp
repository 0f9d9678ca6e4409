/*
 * Carries samplings from the caller's thread to the receiver, one request at a time. Add posts to
 * the executor, where Queue stores the sampling and Kick takes a batch, encodes it and hands it to
 * the client; OnAnswer then settles the batch in the queue and either kicks again or starts the
 * back-off timer. The queue, timers and flags are touched on the executor alone and take no lock;
 * other threads see just the copy of the counters that Publish makes. Once Stop has been called, a
 * failure leads to EndStop instead of a back-off.
 */
#include "remote_write/io/pusher.hpp"

#include <boost/asio/post.hpp>
#include <utility>

#include "remote_write/answer.hpp"
#include "remote_write/write_request.hpp"

namespace orbisk::remote_write::io {

using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

Result<std::shared_ptr<Pusher>> Pusher::Make(asio::any_io_executor executor,
                                             PusherSettings settings, Console console,
                                             UnitRandom random) {
  Result<std::shared_ptr<PushClient>> client = PushClient::Make(executor, settings.client);
  if (client.err) return {{}, client.err};
  // The constructor is private, so std::make_shared could not reach it.
  return {std::shared_ptr<Pusher>(new Pusher(std::move(executor), std::move(client.value),
                                             std::move(settings), std::move(console),
                                             std::move(random))),
          {}};
}

Pusher::Pusher(asio::any_io_executor executor, std::shared_ptr<PushClient> client,
               PusherSettings settings, Console console, UnitRandom random)
    : executor_(executor),
      client_(std::move(client)),
      console_(std::move(console)),
      queue_(settings.queue),
      policy_(settings.queue.interval, std::move(random), settings.max_backoff),
      log_(settings.client.url.Display()),
      wait_(executor),
      stop_by_(executor) {}

void Pusher::Add(std::int64_t timestamp_ms, std::vector<SeriesValue> values) {
  // The handler holds the values and a shared reference to the pusher, so both live until Queue
  // has run.
  asio::post(executor_, [self = shared_from_this(), timestamp_ms, values = std::move(values)] {
    self->Queue(timestamp_ms, values);
  });
}

void Pusher::Queue(std::int64_t timestamp_ms, const std::vector<SeriesValue>& values) {
  if (stopping_) return;
  const std::string where = "remote write to " + client_->settings().url.Display();
  // Three samplings refused in a row print one line and count to 3; the next one accepted prints
  // "3 left out" and sets the count back to 0.
  if (Error err = queue_.Push(timestamp_ms, values)) {
    // The clock went back: said once, until samplings are taken again.
    if (samplings_left_out_++ == 0) {
      Say(where +
          ": samplings left out until the clock passes the last one sent: " + err.message() + "\n");
    }
  } else if (samplings_left_out_ > 0) {
    Say(where + ": samplings taken again, " + std::to_string(samplings_left_out_) + " left out\n");
    samplings_left_out_ = 0;
  }
  Publish();
  Kick();
}

QueueCounters Pusher::counters() const {
  std::lock_guard<std::mutex> lock(counters_mutex_);
  return counters_;
}

void Pusher::Publish() {
  std::lock_guard<std::mutex> lock(counters_mutex_);
  counters_ = queue_.counters();
}

void Pusher::Say(const std::optional<std::string>& line) {
  if (line && console_) console_(*line);
}

void Pusher::Kick() {
  // Callers need not check first: with a request out, OnAnswer carries on; during a back-off, the
  // timer does; with an empty queue, the next sampling does.
  if (queue_.sending() || waiting_ || queue_.pending() == 0) return;
  queue_.NextBatch(batch_);
  const Batch& batch = batch_;
  Result<std::string> body = EncodeBody(batch.series, message_);
  if (body.err) {  // the queue keeps every series in time order: not expected
    queue_.Finish(Delivery::kRefused, SystemClock::now());
    Say("remote write to " + client_->settings().url.Display() + ": " +
        std::to_string(batch.samples) + " samples dropped: " + body.err.message() + "\n");
    Publish();
    // The failed batch is finished, so the next may go; posting instead of calling keeps a run of
    // such batches from nesting on the stack.
    asio::post(executor_, [self = shared_from_this()] { self->Kick(); });
    return;
  }
  // The sample count is copied into the callback because batch_ is reused for later requests.
  client_->Push(std::move(body.value),
                [self = shared_from_this(), samples = batch.samples](PushAnswer answer) {
                  self->OnAnswer(samples, std::move(answer));
                });
}

void Pusher::OnAnswer(std::size_t samples, PushAnswer answer) {
  // The steady clock measures outages, so setting the wall clock cannot distort them; the queue is
  // given wall-clock time.
  const auto now = SteadyClock::now();
  std::optional<std::chrono::milliseconds> retry_in;
  if (answer.error) {
    // In each branch Finish comes before the log call, so the counters logged already include this
    // request's outcome.
    queue_.Finish(Delivery::kFailed, SystemClock::now());
    Say(log_.Failed(now, answer.error.message(), queue_.counters()));
    retry_in = policy_.NextWait(std::nullopt);
  } else {
    const std::string text = FirstLineOf(answer.body);
    switch (Judge(answer.status)) {
      case Verdict::kSuccess:
        queue_.Finish(Delivery::kSent, SystemClock::now());
        policy_.Reset();
        Say(log_.Delivered(now, queue_.counters()));
        break;
      case Verdict::kRefused:
        queue_.Finish(Delivery::kRefused, SystemClock::now());
        policy_.Reset();
        Say(log_.Refused(now, answer.status, text, samples, queue_.counters()));
        break;
      case Verdict::kRetry:
        queue_.Finish(Delivery::kFailed, SystemClock::now());
        Say(log_.Failed(now, StatusWithText(answer.status, text), queue_.counters()));
        retry_in = policy_.NextWait(ParseRetryAfter(answer.retry_after, SystemClock::now()));
        break;
    }
  }
  Publish();
  if (stopping_) {
    // One last try: go on while the receiver takes what is sent, end at the first failure.
    if (retry_in || queue_.pending() == 0) {
      EndStop();
    } else {
      Kick();
    }
    return;
  }
  if (!retry_in) {
    Kick();
    return;
  }
  waiting_ = true;
  wait_.expires_after(*retry_in);
  wait_.async_wait([self = shared_from_this()](const error_code& ec) {
    // Stop's cancel cannot recall a handler that is already queued with success, so stopping_ is
    // checked as well.
    if (ec == asio::error::operation_aborted || self->stopping_) return;
    self->waiting_ = false;
    self->Kick();
  });
}

void Pusher::Stop(std::chrono::milliseconds bound, std::function<void()> done) {
  asio::post(executor_, [self = shared_from_this(), bound, done = std::move(done)]() mutable {
    if (self->stopping_) {
      asio::post(self->executor_, std::move(done));
      return;
    }
    self->stopping_ = true;
    self->stopped_ = std::move(done);
    self->wait_.cancel();
    self->waiting_ = false;
    self->stop_by_.expires_after(bound);
    self->stop_by_.async_wait([self](const error_code& ec) {
      if (ec != asio::error::operation_aborted) self->EndStop();
    });
    // With a request out there is nothing to start here: its OnAnswer sees stopping_ and goes on
    // or ends.
    if (!self->queue_.sending()) {
      if (self->queue_.pending() == 0) {
        self->EndStop();
      } else {
        self->Kick();
      }
    }
  });
}

// The last answer and the bound can both lead here; clearing stopped_ makes the first one win, so
// `done` is posted once.
void Pusher::EndStop() {
  if (!stopped_) return;
  stop_by_.cancel();
  client_->Close();
  asio::post(executor_, std::move(stopped_));
  stopped_ = nullptr;
}

}  // namespace orbisk::remote_write::io
