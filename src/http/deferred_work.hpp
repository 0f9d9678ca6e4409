#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace orbisk::http {

class Context;
using Handler = std::function<void(Context&)>;

/// Where asynchronous work runs: the server's I/O context and its bounded worker pool. Defined by
/// the socket part (http/io/executors.hpp); handlers only pass it on to what they start.
struct Executors;

/// Ends asynchronous work before it is done, closing what it holds; the server calls it when the
/// client goes away first, and then answers nothing.
using Cancel = std::function<void()>;

/// Blocking work on the bounded worker pool (see RunBlockingSteps): `first` runs, the server waits
/// without holding a thread until `wait_until`, then `second` runs. When `first` returns false,
/// the wait and `second` are skipped. Every part may be left empty. The two steps run one after
/// the other, never at the same time, so they may share state without locks.
struct BlockingSteps {
  std::function<bool()> first;
  std::optional<std::chrono::steady_clock::time_point> wait_until;
  std::function<void()> second;
};

/// Work on the server's I/O context, such as a network test: `start` is given the server's
/// executors and a function to call once when the work is done, and returns its Cancel.
struct AsyncStart {
  std::function<Cancel(Executors&, std::function<void()> done)> start;
};

/// Instead of an answer: the connection becomes a WebSocket (the request asked for one) and the
/// work streams over it. `start` is given the server's executors, a function that sends one text
/// message and a function to call once at the end with the close code, and returns its Cancel;
/// the server calls that when the peer leaves first.
struct StreamTakeover {
  std::function<Cancel(Executors&, std::function<void(std::string)> send,
                       std::function<void(int)> close)>
      start;
};

/// Work that a handler hands back instead of answering at once, in one of three modes. After
/// blocking steps or an asynchronous start, the server runs `finish` on the connection under the
/// recovery handler, which also takes over when a step or the start throws; a stream takeover
/// ends with the connection and never runs `finish`.
struct DeferredWork {
  std::variant<BlockingSteps, AsyncStart, StreamTakeover> mode;
  Handler finish;
};

}  // namespace orbisk::http
