/*
 * Keeps count of open connections and running handshakes, and picks which to drop when a cap is
 * reached. Each connection's Slot owns a heap Entry, while two lists hold plain pointers to
 * entries, oldest at the front; one mutex guards the lists, the counter and the entries' flags.
 * Victims are chosen and unlinked under the lock, but reports and drops are called after it is
 * released. The ConnectionSlots object must outlive its slots, which lock its mutex when they end.
 */
#include "http/connection_slots.hpp"

#include <utility>
#include <vector>

#include "base/log_text.hpp"

namespace orbisk::http {
namespace {

constexpr std::chrono::minutes kReportEvery{1};

}  // namespace

ConnectionSlots::ConnectionSlots(std::size_t max_connections, std::size_t max_handshakes,
                                 Report report, std::function<Clock::time_point()> now)
    : max_connections_(max_connections),
      max_handshakes_(max_handshakes),
      report_(std::move(report)),
      now_(std::move(now)) {}

ConnectionSlots::Slot::Slot(ConnectionSlots* slots, std::unique_ptr<Entry> entry)
    : slots_(slots), entry_(std::move(entry)) {}

// Gives up the place held so far before taking the other's. The Entry itself does not move, so
// pointers in the lists stay valid.
ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    Release();
    slots_ = std::exchange(other.slots_, nullptr);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

ConnectionSlots::Slot::~Slot() { Release(); }

void ConnectionSlots::Slot::Release() {
  if (!entry_) return;
  {
    std::lock_guard lock(slots_->mutex_);
    // A dropped entry was already unlinked and uncounted by DropLocked; doing it again would erase
    // a stale iterator and make open_ too low.
    if (!entry_->dropped) {
      if (!entry_->busy) slots_->waiting_.erase(entry_->waiting);
      if (entry_->handshaking) slots_->handshakes_.erase(entry_->handshake);
      --slots_->open_;
    }
  }
  // Freed only after no list points to it.
  entry_.reset();
}

void ConnectionSlots::Slot::StartHandshake() {
  Drop victim;
  std::string line;
  {
    std::lock_guard lock(slots_->mutex_);
    if (entry_->dropped || entry_->handshaking) return;
    // The empty check keeps front() valid when the cap is 0: the first handshake then still
    // starts, and the next one drops it.
    if (slots_->handshakes_.size() >= slots_->max_handshakes_ && !slots_->handshakes_.empty()) {
      victim = slots_->DropLocked(slots_->handshakes_.front());
      line = slots_->ReportLocked(kHandshakes, true);
    }
    entry_->handshaking = true;
    entry_->handshake = slots_->handshakes_.insert(slots_->handshakes_.end(), entry_.get());
  }
  if (!line.empty()) slots_->report_(line);
  if (victim) victim();
}

void ConnectionSlots::Slot::EndHandshake() {
  std::lock_guard lock(slots_->mutex_);
  if (entry_->dropped || !entry_->handshaking) return;
  slots_->handshakes_.erase(entry_->handshake);
  entry_->handshaking = false;
}

// The slot must hold an entry and must not be moved from until this object ends. A nested Busy
// finds the entry busy and leaves counted_ false, so the outer one alone puts it back in the
// waiting list.
ConnectionSlots::Busy::Busy(Slot& slot) : slot_(slot) {
  std::lock_guard lock(slot_.slots_->mutex_);
  Entry& entry = *slot_.entry_;
  if (entry.dropped || entry.busy) return;
  slot_.slots_->waiting_.erase(entry.waiting);
  entry.busy = true;
  counted_ = true;
}

ConnectionSlots::Busy::~Busy() {
  if (!counted_) return;
  std::lock_guard lock(slot_.slots_->mutex_);
  Entry& entry = *slot_.entry_;
  entry.busy = false;
  // Waiting again, and the latest to: the last to make room.
  if (!entry.dropped)
    entry.waiting = slot_.slots_->waiting_.insert(slot_.slots_->waiting_.end(), &entry);
}

// The new entry joins the list after victims are picked, so it cannot be its own victim. When
// nothing is waiting it is still counted, which can take open_ past the cap; callers consult
// Full() to hold off.
ConnectionSlots::Slot ConnectionSlots::Open(Drop drop) {
  auto entry = std::make_unique<Entry>();
  entry->drop = std::move(drop);
  std::vector<Drop> victims;
  std::string line;
  {
    std::lock_guard lock(mutex_);
    if (open_ >= max_connections_) {
      // Down to one below the cap: connections let in while all were busy leave first.
      while (open_ >= max_connections_ && !waiting_.empty()) {
        victims.push_back(DropLocked(waiting_.front()));
      }
      line = ReportLocked(kConnections, !victims.empty());
    }
    ++open_;
    entry->waiting = waiting_.insert(waiting_.end(), entry.get());
  }
  if (!line.empty()) report_(line);
  for (Drop& victim : victims) victim();
  return Slot(this, std::move(entry));
}

bool ConnectionSlots::Full() const {
  std::lock_guard lock(mutex_);
  return open_ >= max_connections_ && waiting_.empty();
}

std::size_t ConnectionSlots::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionSlots::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_.size();
}

// The drop is moved out because the entry's Slot may free the entry as soon as the lock is
// released.
ConnectionSlots::Drop ConnectionSlots::DropLocked(Entry* entry) {
  entry->dropped = true;
  if (!entry->busy) waiting_.erase(entry->waiting);
  if (entry->handshaking) handshakes_.erase(entry->handshake);
  --open_;
  return std::move(entry->drop);
}

std::string ConnectionSlots::ReportLocked(Cap cap, bool room_made) {
  if (!report_) return "";
  const Clock::time_point now = now_();
  std::optional<Clock::time_point>& last = reported_[cap];
  // Calls that stay silent do not move the time: after a line at 0 s, one at 59 s is skipped and
  // one at 60 s is printed.
  if (last && now - *last < kReportEvery) return "";
  last = now;
  const std::string when = base::LocalDateTime() + " ";
  const std::string every = " (said at most once a minute)\n";
  if (cap == kHandshakes) {
    return when + "TLS handshakes: " + std::to_string(max_handshakes_) +
           " in progress, the most allowed; each new connection drops the oldest" + every;
  }
  return when + "connections: " + std::to_string(max_connections_) + " open, the most allowed; " +
         (room_made ? "each new one closes the one that has waited longest for its client"
                    : "all are busy with requests, and new ones wait until one ends") +
         every;
}

}  // namespace orbisk::http
