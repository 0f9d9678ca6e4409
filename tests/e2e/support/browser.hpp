#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/json_reader.hpp"

namespace orbisk::e2e {

using namespace std::chrono_literals;

/// Headless Chromium driven through the DevTools protocol on a pipe (--remote-debugging-pipe),
/// so the browser opens no port of its own. It runs with a fresh profile in its own process
/// group, which is ended with the object.
class Browser {
 public:
  /// Starts the browser; nullptr with `error` set when it cannot (for example, not installed).
  static std::unique_ptr<Browser> Start(std::string& error);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  /// Sends one command (params as a JSON object text) and waits, bounded, for its answer. Events
  /// that arrive meanwhile are kept. The result, or nothing with error() telling why.
  std::optional<JsonValue> Call(std::string_view method, std::string_view params = "{}",
                                std::string_view session = "",
                                std::chrono::milliseconds timeout = 15s);
  /// Reads events for `duration` (or until the browser goes quiet or away).
  void Pump(std::chrono::milliseconds duration);
  /// Every event received so far, in order: objects with `method`, `params`, `sessionId`.
  const std::vector<JsonValue>& events() const { return events_; }
  const std::string& error() const { return error_; }
  /// What the browser printed, for failure messages.
  std::string Log() const;

 private:
  Browser() = default;
  bool ReadMessage(std::chrono::steady_clock::time_point deadline, JsonValue& out);

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 0;
  std::string profile_;
  std::string pending_;
  std::string error_;
  std::vector<JsonValue> events_;
};

/// One tab of the browser, attached in flat mode.
class Tab {
 public:
  /// Opens a blank tab with the Page, Runtime and Network domains on; nullptr on failure.
  static std::unique_ptr<Tab> Open(Browser& browser);

  /// Runs `source` before any script of every document loaded later.
  bool AddInitScript(std::string_view source);
  /// Loads `url` and waits (bounded) for its load event.
  bool Navigate(const std::string& url);
  /// Evaluates an expression in the page (promises awaited) and returns its value as JSON;
  /// nothing when it threw or the browser failed.
  std::optional<JsonValue> Evaluate(std::string_view expression);
  /// Evaluates `expression` until it is true; false at the timeout.
  bool WaitUntil(std::string_view expression, std::chrono::milliseconds timeout);
  /// Types `text` into the focused element, as a keyboard would insert it.
  bool Type(std::string_view text);
  bool PressKey(std::string_view key, int key_code);
  /// Viewport size in CSS pixels, touch-screen phone layout when `mobile`.
  bool Resize(int width, int height, bool mobile);
  /// "light" or "dark" for prefers-color-scheme.
  bool ColorScheme(std::string_view scheme);
  /// Saves a PNG of the viewport to `path`.
  bool Screenshot(const std::string& path);
  /// URLs of every request the tab sent, in order.
  std::vector<std::string> RequestedUrls() const;
  /// The body of a finished response, by request id.
  std::optional<std::string> ResponseBody(const std::string& request_id);
  /// Request ids, in order, of the finished responses whose URL ends with `suffix`.
  std::vector<std::string> ResponsesEndingWith(std::string_view suffix, int status) const;

  Browser& browser() { return browser_; }

 private:
  Tab(Browser& browser, std::string session) : browser_(browser), session_(std::move(session)) {}
  std::optional<JsonValue> Call(std::string_view method, std::string_view params = "{}");
  std::vector<const JsonValue*> Events(std::string_view method) const;

  Browser& browser_;
  std::string session_;
};

}  // namespace orbisk::e2e
