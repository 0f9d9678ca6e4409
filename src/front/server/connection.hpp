#pragma once

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "front/server/lifetime.hpp"

namespace orbisk::front::server {

/// One connection: requests are read, answered and written one after the other, over one
/// buffer, so pipelined requests wait in the buffer and are answered in order. Runs on the
/// connection's own strand.
asio::awaitable<void> Connection(asio::ip::tcp::socket socket, Lifetime& lifetime);

}  // namespace orbisk::front::server
