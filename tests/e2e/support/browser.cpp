/*
 * Runs headless Chromium as a child process and drives it over two pipes with DevTools messages,
 * JSON texts that each end in a NUL byte. Start() makes a temporary directory, spawns the browser
 * and waits for a first answer. A Tab sends its commands through Browser::Call(), which writes one
 * message and reads until the answer with the same id arrives; events met on the way go into one
 * list shared by the tabs. The Tab queries filter that list by session, so they see just what
 * Call() or Pump() has read so far. A Tab refers to its Browser and must not outlive it.
 */
#include "e2e/support/browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/read_file.hpp"

extern char** environ;

namespace orbisk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Chromium's own traffic (updates, sync, safe browsing, metrics) is switched off: the tests send
// nothing beyond loopback.
const char* const kFlags[] = {
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-default-apps",
    "--disable-domain-reliability",
    "--disable-client-side-phishing-detection",
    "--disable-breakpad",
    "--no-pings",
    "--mute-audio",
    "--remote-debugging-pipe",
};

// A descriptor above the two the browser expects, so that moving ours to 3 and 4 in the child
// never lands on itself (a dup2 onto the same number would keep close-on-exec).
int HighCloexec(int fd) {
  // The lowest free number from 10 up, with close-on-exec set, so the browser inherits the pipe
  // ends as the copies made at 3 and 4 and not under these numbers.
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

// Shifts in six bits per character and emits a byte once eight are held. For "TWFu", T is 19 and W
// is 22, so bits is 19 * 64 + 22 = 1238 with 12 bits held; 1238 >> 4 is 77, "M", and 4 bits wait
// for the next character.
std::string Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    // Padding and line breaks carry no bits. Fewer than eight bits left at the end are dropped, so
    // "TQ==" gives the single byte "M".
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Browser> Browser::Start(std::string& error) {
  std::unique_ptr<Browser> b(new Browser());
  std::string templ = (std::filesystem::temp_directory_path() / "orbisk-browser-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    error = std::string("mkdtemp: ") + std::strerror(errno);
    return nullptr;
  }
  // From here on the destructor removes the directory, so the failures below can simply return.
  b->profile_ = templ;

  int commands[2], answers[2];
  if (::pipe(commands) != 0 || ::pipe(answers) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  for (int* fd : {&commands[0], &commands[1], &answers[0], &answers[1]}) *fd = HighCloexec(*fd);

  std::vector<std::string> args{"chromium"};
  args.insert(args.end(), std::begin(kFlags), std::end(kFlags));
  args.push_back("--user-data-dir=" + b->profile_ + "/profile");
  args.push_back("about:blank");
  // These pointers lead into the strings of args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string log = b->profile_ + "/browser.log";
  // The order counts: stdout is opened on the log first, then stderr becomes a copy of it, so both
  // write to one file. The copies at 3 and 4 lack close-on-exec and stay open in the browser.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ::posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  ::posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  // Group 0 makes the browser the leader of a new process group whose id equals its pid, which
  // lets the destructor address the whole group as -pid_.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  int rc = ::posix_spawnp(&b->pid_, "chromium", &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  ::close(commands[0]);
  ::close(answers[1]);
  // Stored before rc is checked, so that the destructor closes our ends after a failed spawn too.
  // The browser's ends had to be closed above: with answers[1] still open here, a browser that
  // died would not show as end of file.
  b->to_browser_ = commands[1];
  b->from_browser_ = answers[0];
  // posix_spawnp returns the error number rather than setting errno. With pid_ back at -1 the
  // destructor signals nothing.
  if (rc != 0) {
    b->pid_ = -1;
    error = std::string("cannot start chromium (scripts/install-deps installs it): ") +
            std::strerror(rc);
    return nullptr;
  }
  // The first answer proves the browser is up and reading its pipe.
  if (!b->Call("Browser.getVersion", "{}", "", 30s)) {
    // The log is read now because the destructor deletes it on the return below.
    error = "chromium did not answer on its DevTools pipe: " + b->error_ + "\n" + b->Log();
    return nullptr;
  }
  return b;
}

Browser::~Browser() {
  if (pid_ > 0) {
    Call("Browser.close", "{}", "", 5s);
    Clock::time_point deadline = Clock::now() + 5s;
    int status = 0;
    // Ends with the browser reaped or after five seconds. If it was reaped, the waitpid after the
    // kill fails at once; otherwise that call collects the killed browser.
    while (::waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    // Whatever is left of the browser's own process group (helpers) ends with it.
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
  if (!profile_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
  }
}

std::string Browser::Log() const {
  std::string text = testing::ReadWholeFile(profile_ + "/browser.log");
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// Takes the next message from pending_ and reads the pipe when no complete one is there. Buffered
// messages are returned even past the deadline, which is looked at just before waiting. Bytes
// after the NUL stay in pending_ for the next call.
bool Browser::ReadMessage(Clock::time_point deadline, JsonValue& out) {
  while (true) {
    std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      std::optional<JsonValue> parsed = ParseJson(std::string_view(pending_).substr(0, end));
      // Removed before the parse result is checked, so an unreadable message is not met again.
      pending_.erase(0, end + 1);
      if (!parsed) {
        error_ = "unreadable DevTools message";
        return false;
      }
      out = std::move(*parsed);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      error_ = "timed out";
      return false;
    }
    pollfd p{from_browser_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A poll that ran out goes round once more, and the deadline check above turns it into "timed
    // out".
    if (n <= 0) continue;
    char buf[65536];
    ssize_t got = ::read(from_browser_, buf, sizeof buf);
    if (got <= 0) {
      error_ = "the browser closed its pipe";
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(got));
  }
}

std::optional<JsonValue> Browser::Call(std::string_view method, std::string_view params,
                                       std::string_view session,
                                       std::chrono::milliseconds timeout) {
  // One counter serves all sessions, so an answer can be matched by its id alone.
  int id = ++next_id_;
  // params goes in unquoted and must already be valid JSON; method and session are quoted here.
  std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + JsonQuote(method) +
                        ",\"params\":" + std::string(params);
  if (!session.empty()) message += ",\"sessionId\":" + JsonQuote(session);
  message += "}";
  message += '\0';
  std::string_view rest = message;
  // The pipe may take just part of a message; the rest goes out in further rounds.
  while (!rest.empty()) {
    ssize_t n = ::write(to_browser_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::string("write to the browser: ") + std::strerror(errno);
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  Clock::time_point deadline = Clock::now() + timeout;
  JsonValue msg;
  while (ReadMessage(deadline, msg)) {
    if (!msg.Has("id")) {
      events_.push_back(std::move(msg));
      continue;
    }
    // Such an answer belongs to an earlier call that had timed out; returning it would hand this
    // caller another command's result.
    if (static_cast<int>(msg["id"].Number()) != id) continue;
    if (msg.Has("error")) {
      error_ = std::string(method) + ": " + msg["error"]["message"].String();
      return std::nullopt;
    }
    return msg["result"];
  }
  // ReadMessage() left the bare reason; with the method in front it reads, for example,
  // "Page.enable: timed out".
  error_ = std::string(method) + ": " + error_;
  return std::nullopt;
}

// Answers read here are dropped, as the calls that wanted them have given up. A normal end is the
// deadline reached inside ReadMessage(), so error_ then says "timed out" although nothing failed.
void Browser::Pump(std::chrono::milliseconds duration) {
  Clock::time_point deadline = Clock::now() + duration;
  JsonValue msg;
  while (ReadMessage(deadline, msg)) {
    if (!msg.Has("id")) events_.push_back(std::move(msg));
  }
}

std::unique_ptr<Tab> Tab::Open(Browser& browser) {
  std::optional<JsonValue> target = browser.Call("Target.createTarget", R"({"url":"about:blank"})");
  if (!target) return nullptr;
  std::optional<JsonValue> attached = browser.Call(
      "Target.attachToTarget",
      "{\"targetId\":" + JsonQuote((*target)["targetId"].String()) + ",\"flatten\":true}");
  if (!attached) return nullptr;
  std::unique_ptr<Tab> tab(new Tab(browser, (*attached)["sessionId"].String()));
  // Without the Page and Network domains no load or request events arrive, and Navigate() and the
  // request queries would find nothing.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable"}) {
    if (!tab->Call(domain)) return nullptr;
  }
  return tab;
}

std::optional<JsonValue> Tab::Call(std::string_view method, std::string_view params) {
  return browser_.Call(method, params, session_);
}

// The pointers lead into the browser's event list. The next Call() or Pump() may append to it and
// move its elements, so use them before that.
std::vector<const JsonValue*> Tab::Events(std::string_view method) const {
  std::vector<const JsonValue*> out;
  for (const JsonValue& e : browser_.events()) {
    if (e["sessionId"].String() == session_ && e["method"].String() == method) out.push_back(&e);
  }
  return out;
}

bool Tab::AddInitScript(std::string_view source) {
  return Call("Page.addScriptToEvaluateOnNewDocument", "{\"source\":" + JsonQuote(source) + "}")
      .has_value();
}

bool Tab::Navigate(const std::string& url) {
  // Counted before the command goes out, since the load event may be read while Call() still waits
  // for its answer. With 2 loads so far and the third read that way, the count is 3 and the loop
  // below ends at once.
  std::size_t loads_before = Events("Page.loadEventFired").size();
  if (!Call("Page.navigate", "{\"url\":" + JsonQuote(url) + "}")) return false;
  Clock::time_point deadline = Clock::now() + 15s;
  while (Events("Page.loadEventFired").size() == loads_before) {
    if (Clock::now() >= deadline) return false;
    browser_.Pump(10ms);
  }
  return true;
}

std::optional<JsonValue> Tab::Evaluate(std::string_view expression) {
  std::optional<JsonValue> r =
      Call("Runtime.evaluate", "{\"expression\":" + JsonQuote(expression) +
                                   ",\"returnByValue\":true,\"awaitPromise\":true}");
  // An expression that threw still gets a regular answer, marked by exceptionDetails.
  if (!r || r->Has("exceptionDetails")) return std::nullopt;
  return (*r)["result"]["value"];
}

// A failed evaluation counts as "not yet", so the expression may throw while the page still lacks
// an element it asks for. It is evaluated at least once, and the timeout is checked between
// evaluations, so a slow one can overrun it.
bool Tab::WaitUntil(std::string_view expression, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    std::optional<JsonValue> v = Evaluate("!!(" + std::string(expression) + ")");
    if (v && v->Bool()) return true;
    if (Clock::now() >= deadline) return false;
    // An evaluation is one round trip on the pipe: cheap enough to ask again soon.
    browser_.Pump(20ms);
  }
}

bool Tab::Type(std::string_view text) {
  return Call("Input.insertText", "{\"text\":" + JsonQuote(text) + "}").has_value();
}

// key also serves as the code, which suits keys with one name for both, such as "Enter" or "Tab".
bool Tab::PressKey(std::string_view key, int key_code) {
  std::string common = "\"key\":" + JsonQuote(key) + ",\"code\":" + JsonQuote(key) +
                       ",\"windowsVirtualKeyCode\":" + std::to_string(key_code);
  // A keyDown without text produces no character; Enter needs the carriage return to submit a form
  // or break a line.
  std::string text = key == "Enter" ? ",\"text\":\"\\r\"" : "";
  return Call("Input.dispatchKeyEvent", "{\"type\":\"keyDown\"," + common + text + "}") &&
         Call("Input.dispatchKeyEvent", "{\"type\":\"keyUp\"," + common + "}");
}

bool Tab::Resize(int width, int height, bool mobile) {
  // With scale factor 1 a CSS pixel is one image pixel, so a viewport of 390 by 844 gives a
  // screenshot of that size.
  return Call("Emulation.setDeviceMetricsOverride",
              "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                  ",\"deviceScaleFactor\":1,\"mobile\":" + (mobile ? "true" : "false") + "}")
      .has_value();
}

bool Tab::ColorScheme(std::string_view scheme) {
  return Call("Emulation.setEmulatedMedia",
              "{\"features\":[{\"name\":\"prefers-color-scheme\",\"value\":" + JsonQuote(scheme) +
                  "}]}")
      .has_value();
}

bool Tab::Screenshot(const std::string& path) {
  std::optional<JsonValue> shot = Call("Page.captureScreenshot", R"({"format":"png"})");
  if (!shot) return false;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Base64Decode((*shot)["data"].String());
  return static_cast<bool>(out);
}

std::vector<std::string> Tab::RequestedUrls() const {
  std::vector<std::string> urls;
  // A redirect is announced as a further request, so both the first URL and its target are listed.
  for (const JsonValue* e : Events("Network.requestWillBeSent")) {
    urls.push_back((*e)["params"]["request"]["url"].String());
  }
  return urls;
}

std::optional<std::string> Tab::ResponseBody(const std::string& request_id) {
  std::optional<JsonValue> body =
      Call("Network.getResponseBody", "{\"requestId\":" + JsonQuote(request_id) + "}");
  if (!body) return std::nullopt;
  const std::string& text = (*body)["body"].String();
  // Binary bodies arrive in base64 and are decoded here; text is returned as it came.
  return (*body)["base64Encoded"].Bool() ? Base64Decode(text) : text;
}

std::vector<std::string> Tab::ResponsesEndingWith(std::string_view suffix, int status) const {
  // responseReceived comes once the headers are in, loadingFinished when the body is complete.
  // Requiring both means ResponseBody() can be asked for the ids returned.
  std::vector<std::string> finished;
  for (const JsonValue* e : Events("Network.loadingFinished")) {
    finished.push_back((*e)["params"]["requestId"].String());
  }
  std::vector<std::string> ids;
  for (const JsonValue* e : Events("Network.responseReceived")) {
    const JsonValue& params = (*e)["params"];
    const std::string& url = params["response"]["url"].String();
    const std::string& id = params["requestId"].String();
    bool done = std::find(finished.begin(), finished.end(), id) != finished.end();
    // The length check comes first, as the subtraction would wrap for a URL shorter than the
    // suffix. A query string is part of the URL, so "/a.js?v=1" does not end with "/a.js".
    if (done && url.size() >= suffix.size() &&
        url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        static_cast<int>(params["response"]["status"].Number()) == status) {
      ids.push_back(id);
    }
  }
  return ids;
}

}  // namespace orbisk::e2e
