// Small Windows helpers shared by the helper's Windows pieces: UTF-8 and UTF-16 texts, the
// system's error texts, owned handles and the command-line quoting rules.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/windows_text.h"

namespace miraxo::tun {

using windows::narrow;
using windows::quoteArgument;
using windows::widen;

// The system's message for an error code, without its trailing line break.
std::string systemErrorText(DWORD code);
inline std::string lastErrorText() {
  return systemErrorText(::GetLastError());
}

// Closes its handle when it goes away. Both null and INVALID_HANDLE_VALUE mean "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : _h(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : _h(std::exchange(other._h, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      _h = std::exchange(other._h, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return _h; }
  explicit operator bool() const { return _h != nullptr && _h != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(_h, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(_h);
    _h = h;
  }

 private:
  HANDLE _h = nullptr;
};

std::wstring buildCommandLine(const std::vector<std::wstring>& argv);

// Absolute path of the running executable, or "" with error set.
std::string selfExecutablePath(std::string& error);
// The folder part of a Windows path ("" when it has none).
std::string parentDirectory(const std::string& path);
// The system folder (System32) and the ProgramData folder.
std::string systemDirectory();
std::string programDataDirectory();

}  // namespace miraxo::tun
