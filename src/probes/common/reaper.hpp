#pragma once

#include <sys/types.h>

namespace orbisk::probes::common {

/// Hands over a child of this process that was killed but has not ended yet, to be reaped in the
/// background once it does. A process in uninterruptible sleep (stuck on a hung FUSE or NFS mount,
/// or a failing device) takes SIGKILL only when it wakes, which may be much later or never; the
/// caller need not wait for it, and no zombie stays once it ends. One thread, started with the
/// first child handed over, looks at each child at growing intervals of up to a second; it waits
/// for the given pids only, so children that other code waits for are left alone. Safe to call
/// from several threads at once.
void ReapInBackground(pid_t pid);

}  // namespace orbisk::probes::common
