// The process layer on Windows: cores started suspended with only their log handle inherited and
// put into a kill-on-close job object before they run, owner watches on process handles, the
// orphan sweep through Toolhelp snapshots and the rewriting of mapped-drive paths.
#include "platform/windows/win_process.h"

#include <windows.h>
// tlhelp32.h needs windows.h before it.
#include <tlhelp32.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "logger.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun {

// Returns the C library's message for an errno value.
std::string errnoText(int err) {
  return std::strerror(err);
}

std::string folderOf(const std::string& path) {
  return parentDirectory(path);
}

ProcessId currentProcessId() {
  return ::GetCurrentProcessId();
}

// Closes the native handle once; after that it is marked as none, so a repeated reset does
// nothing.
void OutputFile::reset() {
  if (_native != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(_native));
  _native = kNone;
}

// Builds a manual-reset event that starts unsignalled, so once set it stays set for every waiter.
// If creation fails, _native is 0 and set() does nothing.
StopSignal::StopSignal()
    : _native(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

StopSignal::~StopSignal() {
  if (_native != 0) ::CloseHandle(reinterpret_cast<HANDLE>(_native));
}

void StopSignal::set() {
  if (_native != 0) ::SetEvent(reinterpret_cast<HANDLE>(_native));
}

// ---------------------------------------------------------------------------------------------

namespace {

// Wraps a process started suspended. It owns the process handle, and owns the primary thread
// handle until resume. A second resume is a no-op.
class SuspendedCore final : public ChildProcess {
 public:
  explicit SuspendedCore(const PROCESS_INFORMATION& pi)
      : _process(pi.hProcess), _thread(pi.hThread), _pid(pi.dwProcessId) {}
  ProcessId pid() const override { return _pid; }
  void resume() override {
    if (!_thread) return;
    ::ResumeThread(_thread.get());
    _thread.reset();
  }
  void waitForExit() override { ::WaitForSingleObject(_process.get(), INFINITE); }
  void release() override {}
  // The flag is ignored, and the process always ends at once with exit code 1.
  void terminate(bool) override { ::TerminateProcess(_process.get(), 1); }

 private:
  UniqueHandle _process;
  UniqueHandle _thread;  // until resumed
  DWORD _pid;
};

}  // namespace

struct ProcessLauncher::Impl {};

ProcessLauncher::ProcessLauncher() : _impl(std::make_unique<Impl>()) {}

ProcessLauncher::~ProcessLauncher() = default;

// Starts the core suspended so the caller can put it in a job with CoreJob::create before any of
// its code runs. The caller then resumes it.
std::unique_ptr<ChildProcess> ProcessLauncher::spawn(const SpawnRequest& request, std::string& error) {
  std::vector<std::wstring> argv = {widen(request.executable)};
  for (const auto& a : request.arguments) argv.push_back(widen(a));
  std::wstring line = buildCommandLine(argv);
  const std::wstring program = widen(request.executable);
  const std::wstring workDir = widen(request.workingDir);
  const auto output = reinterpret_cast<HANDLE>(request.output);

  // Only the output file reaches the core, as its standard output and error.
  HANDLE inheritList[1] = {output};
  // As in the command runner, the first call only sizes the list. If the list cannot be built, the
  // core inherits every inheritable handle instead.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrStore(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  const bool haveList = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                        ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritList,
                                                    sizeof inheritList, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdOutput = output;
  si.StartupInfo.hStdError = output;
  if (haveList) si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0),
                       nullptr, workDir.c_str(), &si.StartupInfo, &pi);
  // Read before DeleteProcThreadAttributeList, which could change the last error.
  const DWORD startError = ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  if (!started) {
    error = systemErrorText(startError);
    return nullptr;
  }
  return std::make_unique<SuspendedCore>(pi);
}

// ---------------------------------------------------------------------------------------------

namespace {

class JobObject final : public CoreJob {
 public:
  explicit JobObject(HANDLE job) : _job(job) {}
  // Closing the last handle of the job ends every process still inside it.
  ~JobObject() override = default;

 private:
  UniqueHandle _job;
};

}  // namespace

// Must run while the core is still suspended, so the core is inside the job before it can start
// anything. On any failure the local handle closes the still-empty job, which leaves the core
// untouched.
std::unique_ptr<CoreJob> CoreJob::create(ChildProcess& core, std::string& error) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    error = "CreateJobObject: " + lastErrorText();
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    error = "SetInformationJobObject: " + lastErrorText();
    return nullptr;
  }
  const auto pid = static_cast<DWORD>(core.pid());
  // AssignProcessToJobObject requires both terminate and set-quota rights on the process handle.
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, pid));
  if (!process) {
    error = "OpenProcess(pid=" + std::to_string(pid) + "): " + lastErrorText();
    return nullptr;
  }
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    error = "AssignProcessToJobObject(pid=" + std::to_string(pid) + "): " + lastErrorText();
    return nullptr;
  }
  // From here the JobObject owns the job handle; destroying it ends the core.
  return std::make_unique<JobObject>(job.release());
}

// ---------------------------------------------------------------------------------------------

namespace {

class HandleWatch final : public ProcessWatch {
 public:
  explicit HandleWatch(HANDLE process) : _process(process) {}
  // The process handle comes first, so when the process has exited and cancel is also set, the
  // result is exited. A timeout yields running.
  Result wait(std::chrono::milliseconds timeout, const StopSignal* cancel) override {
    const HANDLE waits[2] = {_process.get(), cancel ? reinterpret_cast<HANDLE>(cancel->native()) : nullptr};
    const DWORD r =
        ::WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, static_cast<DWORD>(timeout.count()));
    if (r == WAIT_OBJECT_0) return Result::exited;
    if (r == WAIT_OBJECT_0 + 1) return Result::cancelled;
    if (r == WAIT_FAILED) {
      _error = lastErrorText();
      return Result::failed;
    }
    return Result::running;
  }
  std::string error() const override { return _error; }

 private:
  UniqueHandle _process;
  std::string _error;
};

}  // namespace

std::unique_ptr<ProcessWatch> ProcessWatch::open(ProcessId pid, std::string& error) {
  HANDLE process =
      pid > 0 && pid <= 0xffffffffLL ? ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)) : nullptr;
  if (process == nullptr) {
    error = pid > 0 ? lastErrorText() : systemErrorText(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return std::make_unique<HandleWatch>(process);
}

// ---------------------------------------------------------------------------------------------

std::vector<ProcessInfo> listProcesses(std::string& error) {
  // On snapshot failure, error is set and the list is empty; otherwise error is left as it was.
  std::vector<ProcessInfo> out;
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    error = "CreateToolhelp32Snapshot: " + lastErrorText();
    return out;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    out.push_back({entry.th32ProcessID, entry.th32ParentProcessID, narrow(entry.szExeFile)});
  }
  return out;
}

// Ends the process with exit code 1; returns "" on success, otherwise the failing call's name and
// error.
std::string killProcess(ProcessId pid) {
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return "OpenProcess: " + lastErrorText();
  if (!::TerminateProcess(process.get(), 1)) return "TerminateProcess: " + lastErrorText();
  return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

// "\\server\share" of a UNC path, or "".
std::string uncRoot(const std::string& path) {
  // Example: "\\srv\share\dir\x.exe" gives serverEnd 5 and shareEnd 11, so the result is
  // "\\srv\share". "\\srv\" leaves root "\\srv\", whose length 6 is not above 6, so "" comes back.
  // A leading "\\\" has an empty server and is rejected.
  if (path.size() < 5 || path[0] != '\\' || path[1] != '\\') return {};
  const auto serverEnd = path.find('\\', 2);
  if (serverEnd == std::string::npos || serverEnd == 2) return {};
  const auto shareEnd = path.find('\\', serverEnd + 1);
  const std::string root = path.substr(0, shareEnd);
  return root.size() > serverEnd + 1 ? root : std::string();
}

constexpr std::string_view kRedirector = "\\Device\\LanmanRedirector\\";

}  // namespace

// Returns "" when the drive has no device mapping or the query fails.
std::string queryDosDevice(const std::string& drive) {
  wchar_t buffer[512] = {};
  const DWORD n = ::QueryDosDeviceW(widen(drive).c_str(), buffer, 512);
  return n == 0 ? std::string() : narrow(buffer);
}

std::string resolveNetworkPath(const std::string& path, const std::string& selfPath,
                               const std::function<std::string(const std::string&)>& queryDevice) {
  // Only paths that start with a drive letter and colon are rewritten; every other path comes back
  // unchanged.
  if (path.size() < 2 || path[1] != ':') return path;
  const std::string rest = path.substr(2);
  // A helper running from a share takes precedence, whatever the drive letter. For example,
  // "Z:\cores\a.exe" with self "\\srv\share\h.exe" gives "\\srv\share\cores\a.exe".
  if (const std::string root = uncRoot(selfPath); !root.empty()) {
    const std::string out = root + rest;
    logf("resolveNetworkPath: %s → %s (via exe UNC root %s)", path.c_str(), out.c_str(), root.c_str());
    return out;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  const std::string device = queryDevice(std::string(1, letter) + ":");
  if (device.empty()) return path;
  if (device.compare(0, kRedirector.size(), kRedirector) != 0) {
    logf("resolveNetworkPath: %s device=%s (not LanmanRedirector, skipping)", path.c_str(), device.c_str());
    return path;
  }
  std::string share = device.substr(kRedirector.size());
  // A leading ';' segment is dropped up to its first backslash, so the example above becomes
  // "srv\share", giving "\\srv\share" plus the rest of the path.
  if (!share.empty() && share[0] == ';') {
    // ";Z:0000000000012345\server\share"
    const auto slash = share.find('\\');
    if (slash == std::string::npos) return path;
    share = share.substr(slash + 1);
  }
  const std::string out = "\\\\" + share + rest;
  logf("resolveNetworkPath: %s → %s (via QueryDosDevice)", path.c_str(), out.c_str());
  return out;
}

std::string resolveNetworkPath(const std::string& path) {
  // Computed on the first call only; any error from selfExecutablePath is discarded.
  static const std::string self = [] {
    std::string error;
    return selfExecutablePath(error);
  }();
  return resolveNetworkPath(path, self, queryDosDevice);
}

}  // namespace miraxo::tun
