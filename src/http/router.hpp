#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/deferred_work.hpp"
#include "http/json.hpp"
#include "http/query.hpp"

namespace orbisk::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// The first value of a header in `headers`, its name matched without regard to case; empty when
/// absent.
std::string_view FirstHeader(const HeaderList& headers, std::string_view name);

/// The view of one request that handlers see. Built by the server from the bytes on the wire;
/// tests build it directly.
struct Request {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  HeaderList headers;  // in the order received
  std::string path;    // the decoded path of the target
  std::string raw_query;
  Query query;

  /// Builds the view; nullopt when the target is not a path or its escapes cannot be decoded.
  static std::optional<Request> Make(std::string method, std::string target, int version = 11,
                                     HeaderList headers = {});

  /// The first value of a header (see FirstHeader).
  std::string_view Header(std::string_view name) const { return FirstHeader(headers, name); }
  /// The first value of a query parameter, its name matched exactly; empty when absent.
  std::string_view QueryValue(std::string_view name) const { return query.Get(name); }
};

/// The answer being built for one request. Sent as it stands once the chain has returned.
struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  bool written = false;  // a body has been produced (JSON answer, redirect, not-found text)
  bool drop = false;     // the client is gone: close the connection without answering

  bool HasHeader(std::string_view name) const;
  /// Replaces every header of that name (any letter case) with one line.
  void SetHeader(std::string_view name, std::string value);
};

/// Whether a chain may hand back deferred work: not the not-found chain, nor the end of work
/// deferred before.
enum class Deferral { kAllowed, kRefused };

/// One request's walk along a handler chain.
class Context {
 public:
  Context(const Request& request, Response& response, std::span<const Handler> chain,
          Deferral deferral = Deferral::kAllowed)
      : request_(request), response_(response), chain_(chain), deferral_(deferral) {}

  const Request& request() const { return request_; }
  Response& response() { return response_; }

  /// Runs the rest of the chain, then returns.
  void Next();
  /// Stops the chain: no further handler of the list runs.
  void Abort() { index_ = chain_.size(); }

  /// Answers with a status and a JSON value: Content-Type "application/json; charset=utf-8"
  /// unless one is set already, the encoding as the body. Throws json::UnsupportedValueError,
  /// leaving the body untouched, when the value cannot be encoded.
  void JSON(int status, const json::Value& value);
  /// The same with the body written by `write`, which appends JSON text to the string it is
  /// given; what it throws leaves the body untouched, as above.
  void JSONWrite(int status, const std::function<void(std::string&)>& write);
  /// Answers with a status, a Content-Type and a body of any other kind.
  void Text(int status, std::string_view content_type, std::string body);

  /// Hands back work to finish the answer later (see DeferredWork). At most once per request.
  void Defer(DeferredWork work);
  /// Forgets deferred work, after a failure has answered the request instead.
  void DropDeferred() { deferred_.reset(); }
  std::optional<DeferredWork> TakeDeferred() { return std::exchange(deferred_, std::nullopt); }

 private:
  const Request& request_;
  Response& response_;
  std::span<const Handler> chain_;
  std::size_t index_ = 0;
  Deferral deferral_;
  std::optional<DeferredWork> deferred_;
};

/// The result of dispatching a request: the answer, or deferred work still to run first.
struct Exchange {
  Response response;
  std::optional<DeferredWork> deferred;
};

/// GET-only route table with per-route handler chains. Built before serving and read-only
/// afterwards, so Dispatch may run on many threads at once.
class Router {
 public:
  /// Adds a handler that runs first in every chain, the not-found chain included.
  /// Call before registering routes.
  void Use(Handler handler);
  /// Registers a GET route; its chain is the global handlers followed by `chain`.
  void GET(std::string path, std::vector<Handler> chain);
  /// Registers a HEAD route the same way. Only the routes registered so answer HEAD (the server
  /// sends the head of the answer and leaves out its body); any other HEAD is a 404.
  void HEAD(std::string path, std::vector<Handler> chain);

  /// Runs the chain that the request's method and decoded path select: a route of its method by
  /// exact path; a 301 to the route for its path with one trailing slash added ("/" excepted);
  /// otherwise the global handlers and then 404 "404 page not found".
  Exchange Dispatch(const Request& request) const;

  /// Completes deferred work after its blocking steps: runs the global handlers and then either
  /// rethrows `failure` or runs the work's `finish`.
  void Finish(const Request& request, Exchange& exchange, std::exception_ptr failure) const;

 private:
  std::vector<Handler> globals_;
  using Routes = std::map<std::string, std::vector<Handler>, std::less<>>;
  Routes routes_;       // GET
  Routes head_routes_;  // HEAD
};

}  // namespace orbisk::http
