/*
 * Picks a handler chain by method and exact decoded path, runs it, and later runs the closing part
 * of work that was put off. Dispatch sets up a Context over the chain and the response of its
 * Exchange; handlers fill that response, and deferred work moves from the Context into the
 * Exchange. Finish takes the work out again and runs its last step behind the global handlers, on
 * the same response. Registration copies the global handlers into the route's chain, so a handler
 * added by Use afterwards is missing from routes that already exist.
 */
#include "http/router.hpp"

#include <stdexcept>

#include "base/ascii.hpp"

namespace orbisk::http {
namespace {

using base::EqualFold;

constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void Redirect(Response& response, std::string location) {
  response.status = 301;
  response.SetHeader("Content-Type", "text/html; charset=utf-8");
  // The location stands inside a quoted attribute, so it is escaped there: "/a?x=1&y=2" is written
  // as "/a?x=1&amp;y=2". The Location header below gets the plain text, and is set last because it
  // moves the string away.
  response.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  response.SetHeader("Location", std::move(location));
  response.written = true;
}

}  // namespace

std::optional<Request> Request::Make(std::string method, std::string target, int version,
                                     HeaderList headers) {
  auto parts = SplitTarget(target);
  if (!parts) return std::nullopt;
  auto path = DecodePath(parts->path);
  if (!path) return std::nullopt;
  Request request;
  request.raw_query = std::string(parts->query);
  request.query = Query::Parse(parts->query);
  request.path = std::move(*path);
  request.method = std::move(method);
  // The parts are views that may point into target, so it is moved only after the path and the
  // query have been copied out.
  request.target = std::move(target);
  request.version = version;
  request.headers = std::move(headers);
  return request;
}

std::string_view FirstHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

bool Response::HasHeader(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return true;
  }
  return false;
}

void Response::SetHeader(std::string_view name, std::string value) {
  // All spellings of the name are removed first and the new line goes to the end, so replacing a
  // header can change its place in the order.
  std::erase_if(headers, [name](const auto& h) { return EqualFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

// Nested calls share index_. In a chain A, B, C, when A calls Next, B and C run inside that call,
// and the loop that started A then finds nothing left. A handler that returns without calling Next
// does not stop the chain; only Abort does. If a handler throws, index_ already points past it.
void Context::Next() {
  // The index moves before the call, so a handler that runs the rest itself (or stops it)
  // leaves nothing for this loop to repeat.
  while (index_ < chain_.size()) {
    const Handler& handler = chain_[index_++];
    handler(*this);
  }
}

void Context::JSON(int status, const json::Value& value) {
  JSONWrite(status, [&value](std::string& out) { json::EncodeTo(out, value); });
}

void Context::JSONWrite(int status, const std::function<void(std::string&)>& write) {
  response_.status = status;
  if (!response_.HasHeader("Content-Type")) {
    response_.SetHeader("Content-Type", std::string(kJsonContentType));
  }
  // The text is built in a local string, so a throw from write leaves the old body and the written
  // flag alone. The status and Content-Type have already changed by then.
  std::string body;
  write(body);
  response_.body = std::move(body);
  response_.written = true;
}

void Context::Text(int status, std::string_view content_type, std::string body) {
  response_.status = status;
  response_.SetHeader("Content-Type", std::string(content_type));
  response_.body = std::move(body);
  response_.written = true;
}

void Context::Defer(DeferredWork work) {
  // One exception covers both cases: a chain that may not defer at all, and a second call while
  // earlier work is still held.
  if (deferral_ == Deferral::kRefused || deferred_)
    throw std::logic_error("a request can defer its answer only once");
  deferred_ = std::move(work);
}

void Router::Use(Handler handler) { globals_.push_back(std::move(handler)); }

void Router::GET(std::string path, std::vector<Handler> chain) {
  std::vector<Handler> full = globals_;
  full.insert(full.end(), std::make_move_iterator(chain.begin()),
              std::make_move_iterator(chain.end()));
  // Registering the same path again replaces the earlier chain.
  routes_[std::move(path)] = std::move(full);
}

void Router::HEAD(std::string path, std::vector<Handler> chain) {
  std::vector<Handler> full = globals_;
  full.insert(full.end(), std::make_move_iterator(chain.begin()),
              std::make_move_iterator(chain.end()));
  head_routes_[std::move(path)] = std::move(full);
}

Exchange Router::Dispatch(const Request& request) const {
  Exchange exchange;
  // Any other method has no table and falls through to the 404, even for a path that has a GET
  // route.
  const Routes* table = request.method == "GET"    ? &routes_
                        : request.method == "HEAD" ? &head_routes_
                                                   : nullptr;
  if (table != nullptr) {
    const Routes& routes = *table;
    if (auto route = routes.find(request.path); route != routes.end()) {
      Context ctx(request, exchange.response, route->second);
      ctx.Next();
      exchange.deferred = ctx.TakeDeferred();
      return exchange;
    }
    const std::string& path = request.path;
    // One slash is removed and the rest must match a route: "/status/?x=1" redirects to
    // "/status?x=1" when "/status" is registered. The size test keeps "/" from becoming an empty
    // path. No handler runs for a redirect, the global ones included.
    if (path.size() > 1 && path.back() == '/') {
      std::string_view without(path.data(), path.size() - 1);
      if (auto route = routes.find(without); route != routes.end()) {
        std::string location = route->first;
        if (!request.raw_query.empty()) location += "?" + request.raw_query;
        Redirect(exchange.response, std::move(location));
        return exchange;
      }
    }
  }
  // The status is set before the global handlers run, so they see the 404 and may replace it. The
  // default text is added only if none of them wrote a body or changed the status; a 500 from
  // Recovery therefore keeps its empty body.
  exchange.response.status = 404;
  Context ctx(request, exchange.response, globals_, Deferral::kRefused);
  ctx.Next();
  if (!exchange.response.written && exchange.response.status == 404) {
    exchange.response.SetHeader("Content-Type", "text/plain");
    exchange.response.body = "404 page not found";
    exchange.response.written = true;
  }
  return exchange;
}

void Router::Finish(const Request& request, Exchange& exchange, std::exception_ptr failure) const {
  if (!exchange.deferred) return;
  DeferredWork work = std::move(*exchange.deferred);
  // A moved-from optional still counts as filled, so it is reset; a second Finish on this exchange
  // then returns at the top.
  exchange.deferred.reset();
  // The Context holds only a span over this vector, and the last handler refers to the local work,
  // so both must outlive the Next call below. The global handlers run here a second time for the
  // request, after their run in Dispatch.
  std::vector<Handler> chain = globals_;
  chain.push_back([&work, failure](Context& ctx) {
    // Rethrown inside the chain, so that a recovery handler among the global ones treats it like a
    // failure of an ordinary handler. Without such a handler it leaves Finish.
    if (failure) std::rethrow_exception(failure);
    if (work.finish) work.finish(ctx);
  });
  Context ctx(request, exchange.response, chain, Deferral::kRefused);
  ctx.Next();
}

}  // namespace orbisk::http
