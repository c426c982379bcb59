// UTF-8 and UTF-16 texts and the command-line quoting rule, for the Windows pieces of the
// helper and of the app (Windows builds only).
#pragma once

#include <string>
#include <string_view>

namespace miraxo::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// One argument quoted so that CommandLineToArgvW (and the C runtime) reads it back unchanged.
std::wstring quoteArgument(const std::wstring& argument);

}  // namespace miraxo::windows
