#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "http/router.hpp"

namespace orbisk::http {

/// The recovery handler, first in every chain: runs the rest of the chain and turns any failure
/// that escapes it into one record on standard error. A broken connection is recorded with the
/// request and the answer is dropped; any other failure is recorded with the stack of its throw
/// point and answered 500 with an empty body (a Content-Type set before stays).
void Recovery(Context& ctx);

/// The text of the failure `failure` holds: what() for a standard exception.
std::string FailureText(const std::exception_ptr& failure);

/// Whether a failed network operation's error means that the client went away: a broken pipe or
/// a connection reset by the peer.
bool IsBrokenConnection(const std::error_code& code);

/// The request line and the header lines joined by CR LF. The Authorization,
/// Proxy-Authorization and Cookie headers read "<Name>: *"; the values of the Key header and of
/// the key query parameter are masked.
std::string RequestDump(const Request& request);

/// A whole record: two line feeds, red, the local date and time, a blank, the message, a line
/// feed.
std::string Record(std::string_view message);

/// The record of a failure other than a broken connection, with the stack of its throw point.
std::string PanicRecord(const std::exception_ptr& failure);

/// The record of an answer that could not be written because the client went away.
std::string BrokenConnectionRecord(std::string_view failure_text, const Request& request);

/// Writes PanicRecord to standard error in one write.
void LogPanic(const std::exception_ptr& failure);

/// Writes BrokenConnectionRecord to standard error in one write.
void LogBrokenConnection(std::string_view failure_text, const Request& request);

}  // namespace orbisk::http
