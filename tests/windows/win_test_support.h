// Shared pieces of the helper's Windows tests: programs run with captured output, loopback
// exchanges, files and folders in the test's temporary folder, and waits with an upper bound
// for things that real processes do.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/win_ipc.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun::testing {

// The test's private folder (a Windows path set by the runner), else the system's temp folder.
inline std::string testDir() {
  if (const char* dir = std::getenv("MIRAXO_TEST_TMP"); dir != nullptr && *dir != '\0') return dir;
  wchar_t buffer[MAX_PATH] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH, buffer);
  std::string out = narrow(std::wstring_view(buffer, n));
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

inline std::string binDir() {
  std::string error;
  return parentDirectory(selfExecutablePath(error));
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(widen(path).c_str(), std::ios::binary);
  out << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(widen(path).c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProgramResult {
  DWORD exitCode = 0xffffffff;
  std::string output;
};

// Runs a program with standard output captured, and waits for it.
inline ProgramResult runProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ::CreatePipe(&readEnd, &writeEnd, &inherit, 0);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::vector<std::wstring> wide;
  for (const auto& a : argv) wide.push_back(widen(a));
  std::wstring line = buildCommandLine(wide);
  PROCESS_INFORMATION pi{};
  const BOOL ok =
      ::CreateProcessW(wide[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(writeEnd);
  if (!ok) {
    ::CloseHandle(readEnd);
    result.output = "<start failed: " + lastErrorText() + ">";
    return result;
  }
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);
  ::CloseHandle(readEnd);
  ::WaitForSingleObject(pi.hProcess, 60000);
  ::GetExitCodeProcess(pi.hProcess, &result.exitCode);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return result;
}

// Starts a program without waiting; the caller owns the returned process handle.
inline PROCESS_INFORMATION startProgram(const std::vector<std::string>& argv) {
  std::vector<std::wstring> wide;
  for (const auto& a : argv) wide.push_back(widen(a));
  std::wstring line = buildCommandLine(wide);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(wide[0].c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi))
    ::CloseHandle(pi.hThread);
  return pi;
}

inline bool processAlive(DWORD pid) {
  UniqueHandle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

// Polls a condition that a real process brings about, failing after `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    ::Sleep(20);
  }
  return condition();
}

inline SOCKET connectLoopback(std::uint16_t port) {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  DWORD timeout = 20000;  // generous: a broken server fails the test instead of hanging it
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  return s;
}

// Sends raw bytes, ends our side and reads until the server closes.
inline std::string roundTrip(std::uint16_t port, const std::string& raw) {
  SOCKET s = connectLoopback(port);
  if (s == INVALID_SOCKET) return "<connect failed>";
  size_t done = 0;
  while (done < raw.size()) {
    const int n = ::send(s, raw.data() + done, static_cast<int>(raw.size() - done), 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::shutdown(s, SD_SEND);
  std::string out;
  char buf[4096];
  int n;
  while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::closesocket(s);
  return out;
}

}  // namespace miraxo::tun::testing
