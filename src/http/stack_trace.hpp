#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace orbisk::http {

/// Return addresses, innermost first.
using StackFrames = std::vector<std::uintptr_t>;

/// The stack captured when the exception object at `exception_object` was thrown. Empty when
/// none is kept: the object was not raised by a throw expression of this program, or more than
/// a few dozen later throws have pushed its trace out.
StackFrames ThrowTraceOf(const void* exception_object);

/// The address of the thrown object that `failure` holds (nullptr for an empty pointer).
const void* ExceptionObject(const std::exception_ptr& failure);

/// The stack of the caller of CurrentStack.
StackFrames CurrentStack();

/// One line per frame, "file:line (0xaddress)\n", resolved from the binary's line tables
/// ("??:0" where there are none). A call inlined at an address gives a line of its own.
/// The first call builds the symbol tables once for the whole process (about 100 ms).
std::string FormatStack(const StackFrames& frames);

}  // namespace orbisk::http
