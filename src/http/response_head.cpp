/*
 * Builds the text that goes before a response body, as one string. The head takes its phrase from
 * the status table and its date from the caller, already formatted, so building it reads no clock.
 * Nothing is shared between calls.
 */
#include "http/response_head.hpp"

#include <cstdio>

namespace orbisk::http {

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      // An unlisted code has an empty phrase. The status line keeps the blank after the number, as
      // in "HTTP/1.1 418 ".
      return "";
  }
}

std::string HttpDate(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  // Fixed English names, because strftime would take them from the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  // tm_year counts from 1900 and tm_mon from 0, so 106 and 0 print as "Jan 2006".
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buf;
}

std::string ResponseHead(const Response& response, ConnectionHeader connection,
                         std::string_view date) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += StatusText(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    // Each character is replaced singly: a CR LF pair becomes two blanks and the value keeps its
    // length.
    for (char c : value) head += (c == '\r' || c == '\n') ? ' ' : c;
    head += "\r\n";
  }
  head += "Date: ";
  head += date;
  head += "\r\nContent-Length: ";
  // The size is that of the stored body, so it is announced even where the body itself is not
  // sent, as for HEAD.
  head += std::to_string(response.body.size());
  head += "\r\n";
  // kNone matches neither test and adds no Connection line.
  if (connection == ConnectionHeader::kClose) head += "Connection: close\r\n";
  if (connection == ConnectionHeader::kKeepAlive) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

}  // namespace orbisk::http
