#pragma once
// Opening a web page in the user's default browser.

#include <string>

namespace miraxo::platform {

// Hands `url` to the desktop's opener as one argument (no shell sees it).
// False when the opener could not be started.
bool openUrlInBrowser(const std::string& url);

}  // namespace miraxo::platform
