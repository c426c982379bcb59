/*
 * Implements the Windows helpers: error codes become trimmed UTF-8 text, argument lists become one
 * quoted command line, and the executable's path, a path's folder, and the system and ProgramData
 * folders (with fixed fallbacks) are looked up.
 */
#include "platform/windows/win_util.h"

#include <shlobj.h>

namespace miraxo::tun {

std::string systemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // FormatMessageW allocates the buffer, which LocalFree releases. Trailing line breaks, spaces
  // and dots are trimmed, and a code with no text becomes Windows error followed by the number.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::wstring buildCommandLine(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line += L' ';
    line += quoteArgument(a);
  }
  return line;
}

std::string selfExecutablePath(std::string& error) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // GetModuleFileNameW truncates and returns the buffer size when the path does not fit, so the
    // buffer doubles until n is smaller than it.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      error = lastErrorText();
      return {};
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string systemDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  // An n of MAX_PATH or more means the buffer was too small; that case and a failure both fall
  // back to the fixed folder.
  return n > 0 && n < MAX_PATH ? narrow(std::wstring_view(buffer, n)) : std::string("C:\\Windows\\System32");
}

std::string programDataDirectory() {
  wchar_t* path = nullptr;
  std::string out;
  if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK && path != nullptr)
    out = narrow(path);
  if (path != nullptr) ::CoTaskMemFree(path);
  return out.empty() ? std::string("C:\\ProgramData") : out;
}

}  // namespace miraxo::tun
