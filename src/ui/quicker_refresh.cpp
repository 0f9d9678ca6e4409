/*
 * Derives a variant of the built page that also offers a refresh interval below one second, with a
 * policy that still admits its script. The edits go into a copy of the page, then the edited
 * script is hashed and the digest goes into a copy of the policy. That order matters, because a
 * browser refuses an inline script whose text does not match the hash. Each failure returns an
 * error with an empty result, so a half-edited page never gets out.
 */
#include "ui/quicker_refresh.hpp"

#include <string>

#include "tls/digest.hpp"

namespace orbisk::ui {
namespace {

// Replaces the one occurrence of `from` in `text`; false when there is none or more than one.
bool ReplaceOnce(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // Searching again from at + 1 finds a second match even where it overlaps the first.
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// 200 ms -> "0.2 s", as the page's other choices read "1 s".
std::string SecondsLabel(std::chrono::milliseconds every) {
  // Adding 1000 keeps leading zeros: 50 gives "1050", then "050", then "05", so the label reads
  // "0.05 s".
  std::string digits = std::to_string(1000 + every.count()).substr(1);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "0." + digits + " s";
}

}  // namespace

Result<PageAndPolicy> WithQuickerRefresh(std::string_view page, std::string_view policy,
                                         std::chrono::milliseconds every) {
  // SecondsLabel relies on this range: its three digits can hold only 1 to 999.
  if (every.count() <= 0 || every.count() >= 1000) {
    return {{},
            Error::New("a quicker refresh must be below 1000 ms, not " +
                       std::to_string(every.count()) + " ms")};
  }
  const std::string ms = std::to_string(every.count());
  PageAndPolicy out{std::string(page), std::string(policy)};
  // Where the page offers and accepts its shortest interval, 1000 ms.
  const struct {
    std::string_view from;
    std::string to;
  } changes[] = {
      {"<option value=\"1000\">",
       "<option value=\"" + ms + "\">" + SecondsLabel(every) + "</option><option value=\"1000\">"},
      {"Math.max(1000, Number($('every').value)", "Math.max(" + ms + ", Number($('every').value)"},
      {"Number(p.every) >= 1000", "Number(p.every) >= " + ms},
  };
  for (const auto& change : changes) {
    if (!ReplaceOnce(out.page, change.from, change.to)) {
      return {
          {},
          Error::New("the page does not hold \"" + std::string(change.from) + "\" exactly once")};
    }
  }

  // The policy admits the script by the hash of what stands between its tags.
  constexpr std::string_view kOpen = "<script>", kClose = "</script>";
  const std::size_t open = out.page.find(kOpen);
  const std::size_t close = out.page.find(kClose);
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return {{}, Error::New("the page holds no inline script")};
  }
  const std::string hash = tls::Sha256Base64(
      std::string_view(out.page).substr(open + kOpen.size(), close - open - kOpen.size()));
  constexpr std::string_view kSource = "script-src 'sha256-";
  const std::size_t source = out.policy.find(kSource);
  // The search starts past kSource, which itself contains a quote, so it stops at the quote that
  // closes the hash.
  const std::size_t end = source == std::string::npos
                              ? std::string::npos
                              : out.policy.find('\'', source + kSource.size());
  if (hash.empty() || end == std::string::npos) {
    return {{}, Error::New("the policy names no script hash")};
  }
  out.policy.replace(source + kSource.size(), end - source - kSource.size(), hash);
  return {std::move(out), {}};
}

}  // namespace orbisk::ui
