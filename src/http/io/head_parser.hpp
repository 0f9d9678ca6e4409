#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string>

#include "http/router.hpp"

namespace orbisk::http {

namespace beast = boost::beast;

/// Reads a request head into plain strings and discards any body. Beast's own field container
/// cannot hold a value over 65,533 bytes and throws from inside the read.
class HeadParser : public beast::http::basic_parser<true> {
 public:
  HeadParser();

  std::string method;
  std::string target;
  int version = 11;
  HeaderList fields;

 private:
  void on_request_impl(beast::http::verb, beast::string_view method_text,
                       beast::string_view target_text, int http_version,
                       beast::error_code&) override;
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override;
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

/// True for a request that cannot be parsed; false for a closed connection or a time-out.
bool IsMalformed(const beast::error_code& ec);

/// True when the client waits for "100 Continue" before it sends the body.
bool WaitsForContinue(const HeaderList& fields);

}  // namespace orbisk::http
