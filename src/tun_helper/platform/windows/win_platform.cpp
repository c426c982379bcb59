/*
 * Implements, on Windows, the helper's platform interfaces for running programs, managing services
 * and opening wintun adapters. WinCommandRunner starts a program with only a pipe and NUL
 * inherited, then reads the pipe until the program closes it. ScmServiceManager keeps one service
 * control manager handle from open(). Each service call opens the named service with just the
 * access it needs and closes it again. WintunDevices loads wintun.dll once under its mutex,
 * resolves the entry points, and hands out small integer ids for the adapter pointers it keeps
 * until close or destruction.
 */
#include "platform/windows/win_platform.h"

#include <algorithm>
#include <cstdio>

#include "constants.h"
#include "logger.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun {

// A name containing a separator or drive colon is taken as a path and returned unchanged.
// Otherwise ".exe" is appended when missing and the name is placed in the system folder. For
// example, "netsh" becomes "<system>\netsh.exe", and "powershell" becomes
// "<system>\WindowsPowerShell\v1.0\powershell.exe".
std::string WinCommandRunner::programPath(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos) return name;
  std::string file = name;
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".exe") != 0) file += ".exe";
  const std::string system = systemDirectory();
  if (name == "powershell") return system + "\\WindowsPowerShell\\v1.0\\" + file;
  return system + "\\" + file;
}

CommandResult WinCommandRunner::run(const std::vector<std::string>& argv) {
  CommandResult result;
  // Without a program there is nothing to start, so the result carries an invalid-parameter error
  // and started stays unset.
  if (argv.empty()) {
    result.error = systemErrorText(ERROR_INVALID_PARAMETER);
    return result;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    result.error = lastErrorText();
    return result;
  }
  UniqueHandle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));

  // Only the pipe and NUL are handed to the program, whatever else the helper holds open.
  HANDLE handles[2] = {writeEnd, nul.get()};
  // The first call only reports the buffer size the one-entry attribute list needs; the second
  // call builds the list in that buffer.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrStore(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  // If the list cannot be built, the process is started without it, and every inheritable handle
  // of the helper is then passed on. When NUL failed to open, only the pipe's write end is listed.
  const bool haveList = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                        ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                    nul ? sizeof handles : sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul ? nul.get() : nullptr;
  si.StartupInfo.hStdOutput = writeEnd;
  si.StartupInfo.hStdError = writeEnd;
  if (haveList) si.lpAttributeList = attrs;

  std::vector<std::wstring> wide;
  // The resolved path replaces argv[0] both as the program to start and as the first word of the
  // command line.
  const std::wstring program = widen(programPath(argv[0]));
  wide.push_back(program);
  for (size_t i = 1; i < argv.size(); ++i) wide.push_back(widen(argv[i]));
  std::wstring line = buildCommandLine(wide);
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                        nullptr, nullptr, &si.StartupInfo, &pi);
  // The error is captured before DeleteProcThreadAttributeList runs, because that call could
  // change the last error.
  const DWORD startError = ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  // The helper's copy of the write end must close now; otherwise ReadFile would never see end of
  // file once the child exits, and the loop below would block forever.
  writer.reset();
  if (!started) {
    result.error = "exec " + argv[0] + ": " + systemErrorText(startError);
    return result;
  }
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);
  ::WaitForSingleObject(process.get(), INFINITE);
  // Stays 1 if GetExitCodeProcess fails, so that failure reads as a nonzero exit.
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  result.started = true;
  result.exitCode = static_cast<int>(code);
  // A nonzero exit still counts as started, but it fills error as well, with the collected output
  // kept alongside.
  if (code != 0) result.error = "exit status " + std::to_string(code);
  return result;
}

// ---------------------------------------------------------------------------------------------

ScmServiceManager::~ScmServiceManager() {
  if (_scm != nullptr) ::CloseServiceHandle(_scm);
}

std::string ScmServiceManager::open() {
  // Calling open again keeps the existing handle and reports success.
  if (_scm != nullptr) return {};
  _scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  return _scm != nullptr ? std::string() : lastErrorText();
}

// Every service method depends on open() having succeeded first; before that, each returns the
// invalid-handle error text. The caller must close the returned handle.
SC_HANDLE ScmServiceManager::openService(const std::string& name, DWORD access, std::string* error) {
  if (_scm == nullptr) {
    if (error) *error = systemErrorText(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  SC_HANDLE h = ::OpenServiceW(_scm, widen(name).c_str(), access);
  if (h == nullptr && error) *error = lastErrorText();
  return h;
}

bool ScmServiceManager::exists(const std::string& name) {
  // Any failure to open, including access denied, reads as the service not existing.
  SC_HANDLE h = openService(name, SERVICE_QUERY_STATUS);
  if (h == nullptr) return false;
  ::CloseServiceHandle(h);
  return true;
}

std::string ScmServiceManager::stop(const std::string& name) {
  std::string error;
  SC_HANDLE h = openService(name, SERVICE_STOP, &error);
  if (h == nullptr) return error;
  SERVICE_STATUS status{};
  if (!::ControlService(h, SERVICE_CONTROL_STOP, &status)) error = lastErrorText();
  ::CloseServiceHandle(h);
  return error;
}

bool ScmServiceManager::isStopped(const std::string& name) {
  SC_HANDLE h = openService(name, SERVICE_QUERY_STATUS);
  // A service that cannot be opened, including one already deleted, counts as stopped.
  if (h == nullptr) return true;
  SERVICE_STATUS status{};
  const bool stopped = ::QueryServiceStatus(h, &status) && status.dwCurrentState == SERVICE_STOPPED;
  ::CloseServiceHandle(h);
  return stopped;
}

std::string ScmServiceManager::remove(const std::string& name) {
  std::string error;
  SC_HANDLE h = openService(name, DELETE, &error);
  if (h == nullptr) return error;
  if (!::DeleteService(h)) error = lastErrorText();
  ::CloseServiceHandle(h);
  return error;
}

std::wstring ScmServiceManager::binaryPath(const ServiceDefinition& d) {
  std::vector<std::wstring> argv{widen(d.executable)};
  for (const auto& a : d.arguments) argv.push_back(widen(a));
  return buildCommandLine(argv);
}

std::string ScmServiceManager::create(const ServiceDefinition& d) {
  // The service is created for automatic start in its own process, with full access on the
  // returned handle.
  if (_scm == nullptr) return systemErrorText(ERROR_INVALID_HANDLE);
  // LocalSystem: no account name and no password.
  SC_HANDLE h =
      ::CreateServiceW(_scm, widen(d.name).c_str(), widen(d.displayName).c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       binaryPath(d).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (h == nullptr) return lastErrorText();
  std::wstring description = widen(d.description);
  SERVICE_DESCRIPTIONW info{description.data()};
  // A failure to set the description is only logged; the service itself exists, so create still
  // reports success.
  if (!::ChangeServiceConfig2W(h, SERVICE_CONFIG_DESCRIPTION, &info))
    logf("install: setting the description failed: %s", lastErrorText().c_str());
  ::CloseServiceHandle(h);
  return {};
}

std::string ScmServiceManager::start(const std::string& name) {
  std::string error;
  SC_HANDLE h = openService(name, SERVICE_START, &error);
  if (h == nullptr) return error;
  if (!::StartServiceW(h, 0, nullptr)) error = lastErrorText();
  ::CloseServiceHandle(h);
  return error;
}

// ---------------------------------------------------------------------------------------------

GUID adapterGuid() {
  return GUID{0x9F3D6A2B, 0x4E1F, 0x8C9A, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
}

namespace {
using OpenAdapterFn = void*(WINAPI*)(const wchar_t*);
using CreateAdapterFn = void*(WINAPI*)(const wchar_t*, const wchar_t*, const GUID*);
using CloseAdapterFn = void(WINAPI*)(void*);
using DeleteDriverFn = BOOL(WINAPI*)();
using LoggerFn = void(CALLBACK*)(int, DWORD64, const wchar_t*);
using SetLoggerFn = void(WINAPI*)(LoggerFn);

template <typename Fn>
Fn symbol(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The driver's own messages are not kept.
void CALLBACK dropDriverMessage(int, DWORD64, const wchar_t*) {}
}  // namespace

struct WintunDevices::Api {
  OpenAdapterFn open = nullptr;
  CreateAdapterFn create = nullptr;
  CloseAdapterFn close = nullptr;
  DeleteDriverFn deleteDriver = nullptr;
};

// Nothing is loaded here; wintun.dll is loaded on the first open, create or deleteDriver.
WintunDevices::WintunDevices() = default;

WintunDevices::~WintunDevices() {
  std::lock_guard lock(_mutex);
  if (_api) {
    // Every adapter still kept is closed before the library is freed, since the close function
    // lives inside the library.
    for (auto& [id, adapter] : _adapters) _api->close(adapter);
  }
  if (_module != nullptr) ::FreeLibrary(_module);
}

// Callers hold _mutex. Only the first call tries to load; later calls repeat the stored outcome,
// so a missing DLL is reported again without a second attempt.
bool WintunDevices::load(std::string& error) {
  if (_tried) {
    error = _loadError;
    return _api != nullptr;
  }
  _tried = true;
  // The helper's own folder or System32 only, so no other copy can be planted on the search path.
  _module = ::LoadLibraryExW(L"wintun.dll", nullptr,
                             LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (_module == nullptr) {
    _loadError = "load wintun.dll: " + lastErrorText();
    error = _loadError;
    return false;
  }
  auto api = std::make_unique<Api>();
  api->open = symbol<OpenAdapterFn>(_module, "WintunOpenAdapter");
  api->create = symbol<CreateAdapterFn>(_module, "WintunCreateAdapter");
  api->close = symbol<CloseAdapterFn>(_module, "WintunCloseAdapter");
  api->deleteDriver = symbol<DeleteDriverFn>(_module, "WintunDeleteDriver");
  auto setLogger = symbol<SetLoggerFn>(_module, "WintunSetLogger");
  // All five entry points are required; if any is missing the library is released and the load
  // counts as failed for good.
  if (!api->open || !api->create || !api->close || !api->deleteDriver || !setLogger) {
    _loadError = "load wintun.dll: " + systemErrorText(ERROR_PROC_NOT_FOUND);
    error = _loadError;
    ::FreeLibrary(_module);
    _module = nullptr;
    return false;
  }
  // Installs a callback that discards the driver's log messages.
  setLogger(dropDriverMessage);
  _api = std::move(api);
  return true;
}

// Callers hold _mutex. Ids start at 1 and only increase, so they never collide with the -1 failure
// value.
int WintunDevices::keep(void* adapter) {
  const int id = _next++;
  _adapters[id] = adapter;
  return id;
}

int WintunDevices::open(const std::string& name, std::string& error) {
  std::lock_guard lock(_mutex);
  if (!load(error)) return -1;
  void* adapter = _api->open(widen(name).c_str());
  if (adapter == nullptr) {
    error = lastErrorText();
    return -1;
  }
  return keep(adapter);
}

int WintunDevices::create(const std::string& name, std::string& error) {
  std::lock_guard lock(_mutex);
  if (!load(error)) return -1;
  const GUID guid = adapterGuid();
  void* adapter = _api->create(widen(name).c_str(), widen(kAdapterPool).c_str(), &guid);
  if (adapter == nullptr) {
    error = lastErrorText();
    return -1;
  }
  // Only the first three GUID fields are formatted; the "%08lX-%04X-%04X-..." form takes 22
  // characters plus the terminator.
  char guidHead[32];
  std::snprintf(guidHead, sizeof guidHead, "%08lX-%04X-%04X-...", static_cast<unsigned long>(guid.Data1),
                guid.Data2, guid.Data3);
  logf("wintun: created adapter %s GUID=%s (driver installed)", quoteText(name).c_str(), guidHead);
  return keep(adapter);
}

void WintunDevices::close(int handle) {
  std::lock_guard lock(_mutex);
  const auto it = _adapters.find(handle);
  // Unknown or already closed ids are ignored.
  if (it == _adapters.end()) return;
  _api->close(it->second);
  _adapters.erase(it);
}

std::vector<std::string> WintunDevices::list(std::string& error) {
  // Always fails with a not-supported error and an empty list.
  error = systemErrorText(ERROR_NOT_SUPPORTED);
  return {};
}

std::string WintunDevices::deleteDriver() {
  std::lock_guard lock(_mutex);
  std::string error;
  if (!load(error)) return error;
  return _api->deleteDriver() ? std::string() : lastErrorText();
}

}  // namespace miraxo::tun
