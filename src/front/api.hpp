#pragma once

#include "front/conf.hpp"
#include "http/io/serve.hpp"

namespace orbisk::front {

/// Builds the router, prints the two start-up lines and serves HTTP on conf.Port until the
/// server stops; with tls_cert and tls_key it serves HTTPS only and prints a third line about
/// the certificate. Returns the process exit status: 0 after a normal stop, 1 when the port
/// cannot be listened on, 2 when the certificate files cannot serve (the reason goes to standard
/// error).
int API(const Conf& conf);

/// The same with other server settings (the tests shorten the connection time-outs); the port
/// is always conf.Port.
int APIWithOptions(const Conf& conf, http::ServerOptions options);

}  // namespace orbisk::front
