#pragma once

#include <sys/types.h>

namespace orbisk::e2e {

/// A loopback port that no other test process on this machine holds, reserved for the rest of
/// this process: the kernel names a free port, and a lock file per port (flock, released when the
/// process ends, however it ends) keeps two tests run side by side from taking the same one.
int ReservePort();

/// True when process `pid` itself holds a listening TCP socket on `port` (IPv4 or IPv6), as its
/// own network namespace sees it: a connection that succeeds could reach another program.
bool ListensOn(pid_t pid, int port);

}  // namespace orbisk::e2e
