#pragma once

#include "front/conf.hpp"
#include "front/server/serve.hpp"

namespace orbisk::front {

/// Builds the router, prints the two start-up lines and serves HTTP on conf.Port until the
/// server stops. Returns the process exit status: 0 after a normal stop, 1 when the port cannot
/// be listened on (the reason is written to standard error).
int API(const Conf& conf);

/// The same with other server settings (the tests shorten the connection time-outs); the port
/// is always conf.Port.
int APIWithOptions(const Conf& conf, ServerOptions options);

}  // namespace orbisk::front
