#pragma once

#include <string>

namespace orbisk::probes::common {

/// Reads the attribute file `name` of the open folder `dir` into `out` with one read (a sysfs
/// attribute is at most a page; more is cut there). False when it cannot be opened or read: a
/// sensor that is gone answers EIO or ENODATA, a folder in its place EISDIR. Opened without
/// blocking, so a FIFO below a wrong root reads as empty instead of holding the caller.
bool ReadAttributeAt(int dir, const char* name, std::string& out);

}  // namespace orbisk::probes::common
