#include "http/stack_trace.hpp"

#include <backtrace.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace orbisk::http {
namespace {

void IgnoreError(void*, const char*, int) {}  // a stripped binary still prints addresses

// One state for the whole process: libbacktrace keeps the parsed line tables in it, so only the
// first failure pays for reading them.
backtrace_state* State() {
  static backtrace_state* state =
      backtrace_create_state(nullptr, /*threaded=*/1, IgnoreError, nullptr);
  return state;
}

struct Lines {
  std::string* out;
  std::uintptr_t pc;
  bool any = false;
};

void AppendLine(std::string& out, const char* file, int line, std::uintptr_t pc) {
  char address[32];
  std::snprintf(address, sizeof address, "0x%" PRIxPTR, pc);
  out += file != nullptr ? file : "??";
  out += ':';
  out += std::to_string(file != nullptr ? line : 0);
  out += " (";
  out += address;
  out += ")\n";
}

int OnLine(void* data, std::uintptr_t, const char* file, int line, const char*) {
  auto* lines = static_cast<Lines*>(data);
  if (file == nullptr && lines->any) return 0;
  AppendLine(*lines->out, file, line, lines->pc);
  lines->any = true;
  return 0;
}

}  // namespace

std::string FormatStack(const StackFrames& frames) {
  // Failures are rare; resolving them one at a time keeps libbacktrace's lazy reading of the
  // line tables from ever running on two threads at once.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string out;
  backtrace_state* state = State();
  for (std::uintptr_t pc : frames) {
    Lines lines{&out, pc};
    // A return address points after the call; the call itself is one byte earlier.
    if (state != nullptr) backtrace_pcinfo(state, pc - 1, OnLine, IgnoreError, &lines);
    if (!lines.any) AppendLine(out, nullptr, 0, pc);
  }
  return out;
}

}  // namespace orbisk::http
