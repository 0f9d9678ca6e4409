#pragma once

#include <chrono>

#include "app/conf.hpp"
#include "app/io/remote_write_push.hpp"
#include "http/server_options.hpp"
#include "nettest/options.hpp"
#include "status/handlers.hpp"
#include "ui/handler.hpp"

namespace orbisk::app {

/// Every wait and cap of the serving agent; the defaults are the shipped values.
struct AgentOptions {
  http::ServerOptions server;
  nettest::Options network_tests;
  /// The waits of /stat and /walled: the sampling window, the bounds of lsb_release.
  status::StatusWaits status;
  PushOptions remote_write;
  /// The status page's choices beyond its own: none shipped.
  ui::PageChoices page;
};

/// Builds the router, prints the two start-up lines and serves HTTP on conf.Port until the
/// server stops (on the addresses of `listen` when given); with tls_cert and tls_key it serves
/// HTTPS only and prints a third line about the certificate. With remote_write it pushes the
/// metric families too, from a thread of its own, prints a line naming the receiver, and gives
/// the push one last bounded try at the stop. Returns the process exit status: 0 after a normal
/// stop, 1 when the port cannot be listened on, 2 when the certificate files or the push's files
/// cannot serve, a listed address is not one of the host's or host_root is not a folder (the
/// reason goes to standard error).
int ServeAgent(const Conf& conf);

/// The same with other waits and caps (the tests shorten them); the port is always conf.Port.
int ServeAgentWith(const Conf& conf, AgentOptions options);

}  // namespace orbisk::app
