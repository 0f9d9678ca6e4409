/*
 * Runs the rest of a handler chain under a catch-all and turns an exception that escapes it into
 * one record on standard error and a changed response. Recovery sorts the exception by its error
 * code: a broken connection leads to a record with the request dump and to a dropped answer,
 * anything else to a record with a stack and a bare 500. The record builders only return strings,
 * and the two Log functions hand them to the console in a single call.
 */
#include "http/recovery.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/ascii.hpp"
#include "base/console.hpp"
#include "base/log_text.hpp"
#include "http/stack_trace.hpp"

namespace orbisk::http {
namespace {

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::IsDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header name as the dump writes it: the first letter and each letter after a hyphen in upper
// case, the rest in lower case ("x-forwarded-FOR" gives "X-Forwarded-For"). A name holding a
// character that no header name may hold is left as it came.
std::string CanonicalHeaderName(std::string_view name) {
  // The whole name is checked before a letter changes, so a name with a blank in it comes back as
  // received and never half converted.
  std::string out(name);
  for (char c : out) {
    if (!IsTokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (!upper) {
      c = base::ToLower(c);
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    upper = c == '-';
  }
  return out;
}

std::string TypeName(const std::type_info* type) {
  if (type == nullptr) return "unknown";
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When it
  // fails, the mangled name is returned instead.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : type->name();
}

// The request target with the value of every key query parameter masked.
std::string MaskedTarget(std::string_view target) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  std::string_view query = target.substr(q + 1);
  bool first = true;
  // Copies the query pair by pair and stops after the pair with no '&' behind it, so empty pairs
  // and a trailing '&' survive: "a=1&&b=2" comes out unchanged.
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    std::size_t eq = pair.find('=');
    // The name is decoded only for the comparison, so "k%65y=abc" is masked like "key=abc", while
    // the output keeps the name as it was sent. A name that cannot be decoded matches nothing and
    // its pair is copied whole.
    auto name = DecodeQueryComponent(pair.substr(0, eq));
    if (eq != std::string_view::npos && name && *name == "key") {
      out += pair.substr(0, eq + 1);
      out += base::MaskKey(pair.substr(eq + 1));
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Headers whose whole value is a credential: printed as "*", whatever they hold.
bool IsCredentialHeader(std::string_view name) {
  return base::EqualFold(name, "Authorization") || base::EqualFold(name, "Proxy-Authorization") ||
         base::EqualFold(name, "Cookie");
}

// A failed network operation whose system error says the peer is gone.
bool IsBrokenConnectionFailure(const std::exception_ptr& failure) {
  try {
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be empty
    // here; Recovery passes the exception it has just caught.
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    return IsBrokenConnection(e.code());
  } catch (...) {
  }
  return false;
}

}  // namespace

std::string FailureText(const std::exception_ptr& failure) {
  if (!failure) return "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // The type is that of the exception being handled, so it has to be asked for inside this catch
    // block. After "throw 42" the text is "exception of type int".
    return "exception of type " + TypeName(abi::__cxa_current_exception_type());
  }
}

bool IsBrokenConnection(const std::error_code& code) {
  // Comparing with std::errc goes through the portable error condition, so a system code such as
  // EPIPE matches without being named.
  return code == std::errc::broken_pipe || code == std::errc::connection_reset;
}

std::string RequestDump(const Request& request) {
  std::string dump = request.method + " " + MaskedTarget(request.target) +
                     (request.version == 10 ? " HTTP/1.0" : " HTTP/1.1");
  for (const auto& [name, value] : request.headers) {
    dump += "\r\n";
    dump += CanonicalHeaderName(name);
    if (IsCredentialHeader(name)) {
      dump += ": *";
    } else {
      dump += ": ";
      dump += base::EqualFold(name, "Key") ? base::MaskKey(value) : std::string_view(value);
    }
  }
  return dump;
}

std::string Record(std::string_view message) {
  std::string record = "\n\n";
  // Red is switched on here but not off: callers end their message with kReset, and without it the
  // terminal would stay red after the record.
  record += kRed;
  record += base::LocalDateTime();
  record += ' ';
  record += message;
  record += '\n';
  return record;
}

std::string PanicRecord(const std::exception_ptr& failure) {
  // The trace is found by the address of the thrown object, which stays valid as long as the
  // failure pointer holds that object.
  StackFrames frames = ThrowTraceOf(ExceptionObject(failure));
  if (frames.empty()) frames = CurrentStack();  // not thrown here: the catch point is all there is
  std::string message = "[Recovery] " + base::LocalDateDashTime() + " panic recovered:\n";
  message += FailureText(failure);
  message += '\n';
  message += FormatStack(frames);
  message += kReset;
  return Record(message);
}

std::string BrokenConnectionRecord(std::string_view failure_text, const Request& request) {
  std::string message(failure_text);
  message += '\n';
  message += RequestDump(request);
  message += kReset;
  return Record(message);
}

void LogPanic(const std::exception_ptr& failure) { base::WriteStderr(PanicRecord(failure)); }

void LogBrokenConnection(std::string_view failure_text, const Request& request) {
  base::WriteStderr(BrokenConnectionRecord(failure_text, request));
}

void Recovery(Context& ctx) {
  std::exception_ptr failure;
  try {
    ctx.Next();
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The Next loop that called this handler resumes once it returns. With the chain Recovery, A, B
  // and a throw in A, the index already points at B, so without Abort B would still run on the
  // failed request.
  ctx.Abort();
  // Work deferred before the throw would otherwise be taken up by Dispatch and finished later over
  // the answer set below.
  ctx.DropDeferred();
  Response& response = ctx.response();
  if (IsBrokenConnectionFailure(failure)) {
    LogBrokenConnection(FailureText(failure), ctx.request());
    response.drop = true;
    return;
  }
  LogPanic(failure);
  response.status = 500;
  response.body.clear();
  // The partial body is gone, so the flag goes back too. The not-found text in Dispatch is still
  // not added, because that also needs status 404.
  response.written = false;
}

}  // namespace orbisk::http
