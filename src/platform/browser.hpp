#pragma once
// Opening a web page in the user's default browser.
//
// Only absolute http and https URLs are opened; anything else (a file, a custom scheme handler, an
// argument that looks like an option) is refused before any program starts. The URL reaches the
// desktop's opener as one argument, never through a shell.

#include <chrono>
#include <functional>
#include <string_view>

#include "util/result.hpp"

namespace yurn {

// What code that opens pages calls; tests put their own in its place.
using BrowserOpener = std::function<Status(std::string_view url)>;

// Whether `url` starts with "http://" or "https://" (ASCII case ignored), has something after it,
// and holds no white space or control character.
bool is_web_url(std::string_view url);

// Opens `url` with xdg-open in a new window or tab. Fails when the URL is not a web URL, the
// opener cannot be started, or it reports a failure within a few seconds; an opener still running
// then (a browser started in the foreground) counts as opened.
Status open_in_browser(std::string_view url);
// The same, waiting at most `verdict_wait` for the opener's own verdict.
Status open_in_browser_waiting(std::string_view url, std::chrono::milliseconds verdict_wait);

}  // namespace yurn
