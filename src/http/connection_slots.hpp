#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orbisk::http {

/// The connections a server holds open, and the TLS handshakes in progress among them, each kept
/// under a cap by making room rather than by refusing (a flood waiting in the kernel's backlog,
/// or refused, would starve good clients with it):
/// - past the connection cap, a new connection closes the one that has waited longest for its
///   client (in its handshake, for a request head or body, or between requests). A connection
///   busy with a request is never closed for room; when every one is busy, Full() holds;
/// - past the handshake cap, a new handshake drops the oldest one still in progress, so a
///   stranger who stalls loses its place to a client who completes.
/// A dropped connection no longer counts towards either cap, though its socket closes a moment
/// later on the connection's own executor. Thread-safe; no Boost type appears here.
class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;
  /// Closes a connection. Called at most once, from any thread and with no lock held: it hands
  /// the close to the connection's own executor.
  using Drop = std::function<void()>;
  /// Writes a whole console line.
  using Report = std::function<void(const std::string& line)>;

  /// `report`, when given, is told when a cap is reached, at most once a minute for each cap.
  ConnectionSlots(std::size_t max_connections, std::size_t max_handshakes, Report report,
                  std::function<Clock::time_point()> now = Clock::now);
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

 private:
  struct Entry;

 public:
  /// A connection's place, held by the connection for its life.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

    /// The TLS handshake begins; past the handshake cap the oldest one in progress is dropped.
    void StartHandshake();
    /// The handshake is over, done or failed.
    void EndHandshake();

   private:
    friend class ConnectionSlots;
    Slot(ConnectionSlots* slots, std::unique_ptr<Entry> entry);
    void Release();

    ConnectionSlots* slots_ = nullptr;
    std::unique_ptr<Entry> entry_;
  };

  /// A request in progress on a connection, from its complete head and body to its written
  /// answer: the connection is not closed for room meanwhile.
  class Busy {
   public:
    explicit Busy(Slot& slot);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    Slot& slot_;
    bool counted_ = false;
  };

  /// Registers a connection just accepted, waiting for its client; past the connection cap, the
  /// one that has waited longest is dropped to make room.
  Slot Open(Drop drop);

  /// True while the connections open have reached the cap and none can make room: accept no
  /// more until one ends.
  bool Full() const;

  std::size_t open() const;
  std::size_t handshakes() const;

 private:
  enum Cap { kConnections, kHandshakes };

  struct Entry {
    Drop drop;
    bool dropped = false;
    bool busy = false;
    bool handshaking = false;
    std::list<Entry*>::iterator waiting;    // in waiting_ unless busy or dropped
    std::list<Entry*>::iterator handshake;  // in handshakes_ while handshaking, unless dropped
  };

  // Takes `entry` out of both caps and hands back its drop, to be called once the lock is gone.
  Drop DropLocked(Entry* entry);
  // The line to print for `cap`, when none was printed in the last minute; empty otherwise.
  std::string ReportLocked(Cap cap, bool room_made);

  const std::size_t max_connections_;
  const std::size_t max_handshakes_;
  const Report report_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;      // guards what follows
  std::size_t open_ = 0;          // connections not dropped
  std::list<Entry*> waiting_;     // not busy, the one waiting longest first
  std::list<Entry*> handshakes_;  // in progress, the oldest first
  std::array<std::optional<Clock::time_point>, 2> reported_;
};

}  // namespace orbisk::http
