/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page calls, and builds command-line
 * arguments that the standard Windows argument splitting reads back unchanged.
 */
#include "common/windows_text.h"

#include <windows.h>

namespace miraxo::windows {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call has no buffer and only measures the UTF-16 length, so the string can be sized
  // exactly before the second call fills it.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::wstring quoteArgument(const std::wstring& argument) {
  // Arguments with no blank, tab, newline, vertical tab or quote pass unquoted; an empty one still
  // gets quotes so it counts as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there, and escape the quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace miraxo::windows
