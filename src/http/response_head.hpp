#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/router.hpp"

namespace orbisk::http {

/// How the head announces what happens to the connection after the answer.
enum class ConnectionHeader {
  kNone,       // HTTP/1.1 keep-alive: nothing to say
  kKeepAlive,  // an HTTP/1.0 client asked to keep the connection
  kClose,      // the connection ends after this answer
};

/// The reason phrase of a status code ("Not Found").
std::string_view StatusText(int status);

/// A time as an HTTP date: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(std::time_t when);

/// The bytes of a response head: status line, the response's headers in order, Date,
/// Content-Length of the body, the Connection header, and the blank line. Line breaks inside a
/// header value are replaced by blanks so that a value can never start a header of its own.
std::string ResponseHead(const Response& response, ConnectionHeader connection,
                         std::string_view date);

}  // namespace orbisk::http
