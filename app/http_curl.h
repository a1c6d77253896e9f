// The desktop's own programs run for us: "curl" fetches a URL and
// "xdg-open" opens one in the user's browser. The URL is handed over as one
// argument, never through a shell. Also the check whether the user reads
// Japanese.
#pragma once

#include <string>

// Fetches url with curl (failing on HTTP errors, following redirections, at
// most 8 s); body receives what curl printed. True when curl exited with 0.
// Runs on the update check's worker thread.
bool platform_http_get(const std::string& url, std::string& body);
// Starts xdg-open on url without waiting for it; true when it could be
// started. Main thread.
bool platform_open_url(const std::string& url);
// The first set of LC_ALL, LC_MESSAGES, LANG begins with "ja".
bool platform_japanese();
