#pragma once
// Checks of URLs that arrive from outside (backend answers, rescue files)
// before they are used as backend addresses or handed to the browser.

#include <string_view>

namespace miraxo {

// An absolute http:// or https:// URL with a host (and at most a numeric
// port): no user part, no blanks or control characters.
bool isWebUrl(std::string_view url);

// A web URL that is https://, or one whose host is a loopback address
// (127.0.0.0/8, ::1, localhost), which tests and the demo serve over http.
bool isHttpsOrLoopbackUrl(std::string_view url);

// 127.0.0.0/8, ::1 or "localhost" (any letter case).
bool isLoopbackHost(std::string_view host);

}  // namespace miraxo
