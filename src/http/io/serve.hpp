#pragma once

#include "http/router.hpp"
#include "http/server_options.hpp"

// The server's interface to the rest of the agent; no Boost type appears here.

namespace orbisk::http {

/// Serves HTTP/1.1 on every local address (IPv6 and IPv4 on one socket where the host has IPv6),
/// or on the addresses of options.listen, with the router, until SIGTERM or SIGINT. Returns 0
/// after such a stop, and at once 1 when the port cannot be listened on, or 2 when a listed
/// address is not one of the host's (the reason goes to standard error). Answers in progress are
/// never cut by a time-out; the time-outs only close connections that stall. At start the soft
/// limit on open descriptors is raised to the hard one. Before it returns, the console lines still
/// queued are given until the end of the stop grace to be written.
int Serve(const Router& router, const ServerOptions& options);

}  // namespace orbisk::http
