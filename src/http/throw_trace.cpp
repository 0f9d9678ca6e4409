// Hook on the throw point (linked with --wrap=__cxa_throw): remembers the stack of every throw,
// keyed by the address of the thrown object. At the catch point the stack has already unwound,
// and inside a coroutine it would show only the scheduler; the object's address survives being
// carried in an exception_ptr across threads and being rethrown.
#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "http/stack_trace.hpp"

namespace orbisk::http {
namespace {

constexpr std::size_t kDepth = 48;
constexpr std::size_t kSlots = 64;

struct Walk {
  std::uintptr_t* pcs;
  std::size_t count;
  std::size_t skip;
};

_Unwind_Reason_Code Step(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  if (walk->count >= kDepth) return _URC_END_OF_STACK;
  int before_insn = 0;
  std::uintptr_t pc = _Unwind_GetIPInfo(context, &before_insn);
  if (pc == 0) return _URC_END_OF_STACK;
  walk->pcs[walk->count++] = pc;
  return _URC_NO_REASON;
}

struct Slot {
  const void* object = nullptr;
  std::size_t count = 0;
  std::array<std::uintptr_t, kDepth> pcs{};
};

// A ring of the latest throws. Capturing allocates nothing, so it is safe while bad_alloc is
// being thrown.
struct Ring {
  std::mutex mu;
  std::array<Slot, kSlots> slots;
  std::size_t next = 0;
};

Ring& TheRing() {
  static Ring ring;
  return ring;
}

void Remember(const void* object, const std::uintptr_t* pcs, std::size_t count) {
  Ring& ring = TheRing();
  std::lock_guard lock(ring.mu);
  Slot& slot = ring.slots[ring.next];
  ring.next = (ring.next + 1) % kSlots;
  slot.object = object;
  slot.count = count;
  std::copy(pcs, pcs + count, slot.pcs.begin());
}

}  // namespace

StackFrames ThrowTraceOf(const void* exception_object) {
  if (exception_object == nullptr) return {};
  Ring& ring = TheRing();
  std::lock_guard lock(ring.mu);
  // Newest first: a later object may reuse the address of an older one.
  for (std::size_t i = 1; i <= kSlots; ++i) {
    const Slot& slot = ring.slots[(ring.next + kSlots - i) % kSlots];
    if (slot.object == exception_object && slot.count > 0) {
      return StackFrames(slot.pcs.begin(), slot.pcs.begin() + slot.count);
    }
  }
  return {};
}

const void* ExceptionObject(const std::exception_ptr& failure) {
  // libstdc++'s exception_ptr is exactly the address of the thrown object, the same address
  // that __cxa_throw receives.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, &failure, sizeof object);
  return object;
}

[[gnu::noinline]] StackFrames CurrentStack() {
  std::array<std::uintptr_t, kDepth> pcs;
  Walk walk{pcs.data(), 0, 1};  // the first frame is this function
  _Unwind_Backtrace(Step, &walk);
  return StackFrames(pcs.begin(), pcs.begin() + walk.count);
}

}  // namespace orbisk::http

extern "C" [[noreturn]] void __real___cxa_throw(void*, void*, void (*)(void*));

extern "C" [[noreturn]] void __wrap___cxa_throw(void* obj, void* tinfo, void (*dest)(void*)) {
  std::uintptr_t pcs[orbisk::http::kDepth];
  orbisk::http::Walk walk{pcs, 0, 1};  // the first frame is this hook
  _Unwind_Backtrace(orbisk::http::Step, &walk);
  orbisk::http::Remember(obj, pcs, walk.count);
  __real___cxa_throw(obj, tinfo, dest);
}
