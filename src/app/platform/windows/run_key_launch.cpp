/*
 * Runs Windows system tools with a hidden window, collects their standard error, and builds launch
 * at sign-in on top of reg. RunKeyLaunch passes argument vectors to an injectable runner: reg
 * query, add and delete for one value of the Run key, and PowerShell with an encoded script that
 * drops entries pointing at the TUN helper. runSystemTool finds the tool in the system folder,
 * quotes each argument and waits for it to exit.
 */
#include "app/platform/windows/run_key_launch.h"

#include <windows.h>

#include "app/platform/state_error.h"
#include "common/text.h"
#include "common/windows_text.h"

namespace miraxo::platform {
namespace {

using windows::quoteArgument;
using windows::widen;

std::wstring toolPath(const std::string& name) {
  wchar_t system[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  // Falls back to a fixed system path when the call fails or the path does not fit the buffer.
  std::wstring dir = n > 0 && n < MAX_PATH ? std::wstring(system, n) : L"C:\\Windows\\System32";
  // PowerShell lives in its own sub-folder of the system directory, not directly in it.
  if (name == "powershell") return dir + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  return dir + L"\\" + widen(name) + L".exe";
}

// The launcher's error-text rule (normalizeErrorText beside the Qt launcher interface, which this
// Qt-free piece cannot include).
std::string normalizeErrorText(const std::string& message) {
  std::string text = trim(message);
  // Prefixes are stripped in this order, each at most once; e.g. "Exception: StateError: x"
  // becomes "x".
  for (std::string_view prefix : {"Exception:", "StateError:", "Unsupported operation:"}) {
    if (std::string_view(text).starts_with(prefix)) text = trim(std::string_view(text).substr(prefix.size()));
  }
  text = trim(text);
  // An empty message gives a fixed fallback text, so the user never sees a blank error.
  return text.empty() ? std::string("操作失败") : text;
}

}  // namespace

ToolOutcome runSystemTool(const std::vector<std::string>& argv) {
  ToolOutcome outcome;
  // An empty argument vector returns "not started" with no error text.
  if (argv.empty()) return outcome;
  // Made inheritable so the child receives the pipe's write end and the NUL handle.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    outcome.errorOutput = "CreatePipe failed";
    return outcome;
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // Standard input and output go to the NUL device and only standard error is captured; if opening
  // NUL fails, its invalid handle is passed on as it is.
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = writeEnd;
  const std::wstring program = toolPath(argv[0]);
  std::wstring line = quoteArgument(program);
  // Each argument is quoted on its own, so spaces or quotes inside it keep it as one argument.
  for (size_t i = 1; i < argv.size(); ++i) line += L" " + quoteArgument(widen(argv[i]));
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // Saved at once, because the CloseHandle calls below may overwrite the last error.
  const DWORD startError = ::GetLastError();
  ::CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    ::CloseHandle(readEnd);
    outcome.errorOutput = "cannot run " + argv[0] + " (error " + std::to_string(startError) + ")";
    return outcome;
  }
  // Standard error is read to the end before waiting, because waiting first could block if the
  // child fills the pipe.
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) outcome.errorOutput.append(buf, n);
  ::CloseHandle(readEnd);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  // Stays 1 if the exit code cannot be read.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  outcome.started = true;
  outcome.exitCode = static_cast<int>(code);
  return outcome;
}

RunKeyLaunch::RunKeyLaunch(std::string executable, std::string key, ToolRunner run)
    : _executable(std::move(executable)), _key(std::move(key)), _run(std::move(run)) {}

bool RunKeyLaunch::isEnabled(const std::string& appName) const {
  const ToolOutcome r = _run({"reg", "query", _key, "/v", appName});
  // A reg that cannot be run reads as disabled.
  return r.started && r.exitCode == 0;
}

void RunKeyLaunch::setEnabled(bool enable, const std::string& appName) const {
  // The path is wrapped in quotes so a path with spaces starts as one program; /f overwrites
  // without asking.
  const ToolOutcome r =
      enable
          ? _run({"reg", "add", _key, "/v", appName, "/t", "REG_SZ", "/d", "\"" + _executable + "\"", "/f"})
          : _run({"reg", "delete", _key, "/v", appName, "/f"});
  // Deleting a value that is not there ends with 1.
  if (r.started && (r.exitCode == 0 || (!enable && r.exitCode == 1))) return;
  // Covers both a tool that did not start, with its reason text, and a non-zero exit code.
  throw StateError(normalizeErrorText(r.errorOutput));
}

const char* RunKeyLaunch::cleanupScript() {
  return "$path = 'HKCU:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run';"
         "$props = Get-ItemProperty -Path $path -ErrorAction SilentlyContinue;"
         "if ($null -eq $props) { exit 0 };"
         "$props.PSObject.Properties | Where-Object {"
         "  $_.MemberType -eq 'NoteProperty' -and"
         "  $_.Value -is [string] -and"
         "  $_.Value -like '*miraxovpn_tun*'"
         "} | ForEach-Object {"
         "  Remove-ItemProperty -Path $path -Name $_.Name -ErrorAction SilentlyContinue"
         "}";
}

std::string RunKeyLaunch::encodePsCommand() {
  const std::wstring script = widen(cleanupScript());
  std::string bytes;
  for (wchar_t c : script) {
    // Each UTF-16 code unit is written low byte first, giving UTF-16LE; e.g. 'A' (0x41) becomes
    // the bytes 41 00.
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>((c >> 8) & 0xff));
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end read as zero and their output characters become '=' padding; e.g. 4 bytes
    // give 8 characters, the last two '='.
    const auto byte = [&](size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

void RunKeyLaunch::cleanupStaleEntries() const {
  try {
    // The catch swallows exceptions from the runner, and the outcome is not checked, so a failed
    // script is ignored as well.
    _run({"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-EncodedCommand", encodePsCommand()});
  } catch (...) {
    // Never fails: a missing or blocked PowerShell leaves the entries.
  }
}

}  // namespace miraxo::platform
