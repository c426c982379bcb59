// The helper's diagnostic logger. Lines carry the "[miraxovpn_tun] " prefix, the local date and
// the time with microseconds. By default every line is discarded (the helper must print nothing
// but its result line); a support engineer can opt in with MIRAXOVPN_TUN_LOG=<path>.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace miraxo::tun {

// Routes the logger to the discarding sink, or to the file named by MIRAXOVPN_TUN_LOG when set.
void initLogging();

// Installs an in-process observer of finished lines (without prefix and time); tests use it to
// wait for events. Pass nullptr to remove it.
void setLogObserver(std::function<void(std::string_view)> observer);

// printf-style logging.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Go-like %q: the text in double quotes with quotes and backslashes escaped.
std::string quoteText(std::string_view s);

}  // namespace miraxo::tun
