// Requests with any method and target through a router laid out like the agent's: a global
// handler and five GET routes. Every request must end in the route's answer, a redirect to the
// route without its trailing slash (query kept), or the not-found answer.
// fuzz-max-len: 2048

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/router.hpp"
#include "support/check.hpp"

namespace http = orbisk::http;

namespace {

constexpr std::array<std::string_view, 5> kRoutes = {"/stat", "/iperf3", "/iperf3ws", "/mtr",
                                                     "/walled"};

const http::Router& TheRouter() {
  static const http::Router router = [] {
    http::Router r;
    r.Use([](http::Context& ctx) {
      ctx.response().SetHeader("X-Seen", "1");
      ctx.Next();
    });
    for (std::string_view route : kRoutes) {
      r.GET(std::string(route),
            {[](http::Context& ctx) { ctx.JSON(200, http::json::Value(ctx.request().path)); }});
    }
    return r;
  }();
  return router;
}

bool IsRoute(std::string_view path) {
  for (std::string_view route : kRoutes) {
    if (route == path) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the method ('0' for GET), the rest is the target.
  if (size == 0) return 0;
  static constexpr std::array<const char*, 4> kMethods = {"GET", "HEAD", "POST", "get"};
  const std::string method = kMethods[data[0] % kMethods.size()];
  const std::string target(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto request = http::Request::Make(method, target);
  if (!request) return 0;

  const http::Response response = TheRouter().Dispatch(*request).response;
  FUZZ_CHECK(http::FirstHeader(response.headers, "X-Seen") == "1" || response.status == 301);
  const bool get = method == "GET";
  if (get && IsRoute(request->path)) {
    FUZZ_CHECK(response.status == 200);
    return 0;
  }
  const std::string_view path = request->path;
  if (get && path.size() > 1 && path.back() == '/' && IsRoute(path.substr(0, path.size() - 1))) {
    FUZZ_CHECK(response.status == 301);
    std::string location(path.substr(0, path.size() - 1));
    if (!request->raw_query.empty()) location += "?" + request->raw_query;
    FUZZ_CHECK(http::FirstHeader(response.headers, "Location") == location);
    return 0;
  }
  FUZZ_CHECK(response.status == 404 && response.body == "404 page not found");
  return 0;
}
