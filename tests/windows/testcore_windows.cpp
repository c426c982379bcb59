// A stand-in proxy core for the helper's Windows tests: started as `<exe> -d HOME -f CONFIG`, it
// writes one line describing how it was started, then behaves as its configuration file says:
//   crash   exit with code 3 at once
//   spawn   also start a copy of itself that idles, and print its pid
//   anything else (or no configuration): idle until it is terminated
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring home, config;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"-d") home = argv[i + 1];
    if (std::wstring(argv[i]) == L"-f") config = argv[i + 1];
  }
  std::string mode;
  if (!config.empty()) {
    std::ifstream in(config.c_str());
    std::stringstream text;
    text << in.rdbuf();
    mode = text.str();
  }
  wchar_t cwd[MAX_PATH] = L"";
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  std::printf("home=%ls config=%ls cwd=%ls argc=%d\n", home.c_str(), config.c_str(), cwd, argc);
  std::fflush(stdout);
  if (mode.rfind("crash", 0) == 0) return 3;
  if (mode.rfind("spawn", 0) == 0) {
    wchar_t self[MAX_PATH] = L"";
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                         &pi)) {
      std::printf("child=%lu\n", static_cast<unsigned long>(pi.dwProcessId));
      std::fflush(stdout);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
    }
  }
  ::Sleep(INFINITE);
  return 0;
}
