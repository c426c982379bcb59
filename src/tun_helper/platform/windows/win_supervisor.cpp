/*
 * Runs one proxy core process at a time for the IPC handlers. handleStartCore decodes the profile,
 * rewrites its paths to UNC form and has the access policy approve them. It then launches the core
 * suspended with only its log handle inheritable, places it in a kill-on-close job and resumes it.
 * Each start spawns an exitWaiter task, and a monitor task when the profile names a new owner
 * process. _core, _job, _last and _ownerPid are shared by these tasks and the handlers and are
 * changed under _mu. The free functions build the job, sweep stray cores and map drive-letter
 * paths to shares.
 */
#include "platform/windows/win_supervisor.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "constants.h"
#include "logger.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun {

// Shared by _core, _last and the exit waiter, so the process handle stays open until the last of
// them lets go. exited is atomic because the waiter sets it without holding _mu, while handlers
// read it under the lock.
struct WinCoreSupervisor::CoreProcess {
  UniqueHandle process;
  DWORD pid = 0;
  UniqueHandle logFile;  // closed by the exit waiter
  std::atomic<bool> exited{false};

  void terminate() {
    // Exit code 1 marks a forced end. Once the waiter has set exited, the call is skipped.
    if (!exited) ::TerminateProcess(process.get(), 1);
  }
};

WinCoreSupervisor::WinCoreSupervisor(Adapter& adapter, const WinAccessPolicy& policy, Sleeper& sleeper,
                                     TaskGroup& tasks, HANDLE cancelEvent, WinSupervisorOptions options)
    : _adapter(adapter),
      _policy(policy),
      _sleeper(sleeper),
      _tasks(tasks),
      _cancelEvent(cancelEvent),
      _options(std::move(options)) {
  // A caller that leaves resolvePath empty gets the system resolver, so handleStartCore can always
  // call it.
  if (!_options.resolvePath)
    _options.resolvePath = [](const std::string& p) { return resolveNetworkPath(p); };
}

WinCoreSupervisor::~WinCoreSupervisor() {
  // Reaches the latest core through _last even when _core was already cleared.
  killAll();
}

bool WinCoreSupervisor::runningLocked() const {
  // The caller must hold _mu. A core that has exited but that the waiter has not yet cleared
  // counts as not running.
  return _core && !_core->exited;
}

long long WinCoreSupervisor::ownerPid() {
  std::lock_guard lock(_mu);
  return _ownerPid;
}

IpcResp WinCoreSupervisor::handleStatus(const std::string& id) {
  bool running;
  {
    std::lock_guard lock(_mu);
    // Only the flag is read under the lock; the reply is built outside it. adapter_exists is
    // reported as true without asking the adapter.
    running = runningLocked();
  }
  OrderedJson data;
  data["version"] = kVersion;
  data["adapter_exists"] = true;
  data["core_running"] = running;
  return IpcResp::success(id, data);
}

// Each of these ends the call with a failure reply: a profile error, a refusal, a running core, a
// log that cannot be opened, a failed CreateProcessW or a failed waiter spawn. On success the data
// holds the new pid.
IpcResp WinCoreSupervisor::handleStartCore(const std::string& id, const std::string& rawProfile,
                                           const CallerIdentity& caller) {
  StartCoreProfile profile;
  try {
    profile = decodeStartCoreProfile(rawProfile);
  } catch (const std::exception& e) {
    return IpcResp::failure(id, std::string("invalid_profile:") + e.what());
  }
  // The home folder is the only optional path; when it is empty, the program's own folder is
  // passed as -d below.
  if (profile.executable.empty() || profile.configPath.empty() || profile.logPath.empty())
    return IpcResp::failure(id, "missing_required_fields");
  // The paths are rewritten before any check, so the policy judges the UNC form the service can
  // reach, not the drive letter the caller sees.
  const std::string exe = _options.resolvePath(profile.executable);
  const std::string cfg = _options.resolvePath(profile.configPath);
  const std::string home = profile.homeDir.empty() ? std::string() : _options.resolvePath(profile.homeDir);
  const std::string logPath = _options.resolvePath(profile.logPath);
  logf("startCore: resolved paths exe=%s cfg=%s home=%s log=%s", exe.c_str(), cfg.c_str(), home.c_str(),
       logPath.c_str());

  // The checks run before the lock, but a running core is answered first.
  std::string program;
  // checkExecutable also fills program, the path that is actually launched. Each later check runs
  // only while no earlier one refused, so refused keeps the first reason.
  std::string refused = _policy.checkExecutable(exe, program);
  if (!refused.empty()) {
    logf("startCore: refused executable %s", exe.c_str());
  } else if (refused = _policy.checkConfigPath(cfg, caller); !refused.empty()) {
    logf("startCore: refused config path %s for %s", cfg.c_str(), caller.sid.c_str());
  } else if (refused = _policy.checkLogPath(logPath); !refused.empty()) {
    logf("startCore: refused log path %s", logPath.c_str());
  }

  std::lock_guard lock(_mu);
  if (_core) {
    if (!_core->exited) return IpcResp::failure(id, "core_already_running");
    // An exited core that the waiter has not yet cleared is dropped here, so the new start can go
    // on.
    _core.reset();
  }
  // Comes after the running check, so a caller asking while a core is up gets core_already_running
  // rather than the refusal.
  if (!refused.empty()) return IpcResp::failure(id, refused);
  std::string error;
  // On failure, openLog leaves the reason in error.
  UniqueHandle logFile(_policy.openLog(logPath, error));
  if (!logFile) return IpcResp::failure(id, error);

  const std::string exeDir = parentDirectory(program);
  // Example: for program C:\core\app.exe and no home folder, the arguments are the program path,
  // -d, C:\core, -f and the config path. Each is quoted by buildCommandLine, and C:\core is also
  // the working folder.
  std::vector<std::wstring> argv = {widen(program), L"-d", widen(home.empty() ? exeDir : home), L"-f",
                                    widen(cfg)};
  std::wstring line = buildCommandLine(argv);
  const std::wstring wideProgram = widen(program);
  const std::wstring workDir = widen(exeDir);

  // Only the log file reaches the core, as its standard output and error.
  HANDLE inheritList[1] = {logFile.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrStore(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  // If the list cannot be built, the process still starts without EXTENDED_STARTUPINFO_PRESENT.
  // With bInheritHandles TRUE, every inheritable handle of the service is then inherited, not just
  // the log.
  const bool haveList = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                        ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritList,
                                                    sizeof inheritList, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // The window is hidden and the log handle serves as both stdout and stderr; stdin stays null.
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdOutput = logFile.get();
  si.StartupInfo.hStdError = logFile.get();
  if (haveList) si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // Started suspended so that it is inside its job before it can start anything of its own.
  const BOOL started =
      ::CreateProcessW(wideProgram.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0),
                       nullptr, workDir.c_str(), &si.StartupInfo, &pi);
  // Read at once, because DeleteProcThreadAttributeList may overwrite the last error.
  const DWORD startError = ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attrs);
  if (!started) return IpcResp::failure(id, "start_process:" + systemErrorText(startError));

  // The core is recorded as both _core and _last before the job is made, so killAll can reach it
  // whatever happens afterwards.
  auto core = std::make_shared<CoreProcess>();
  core->process.reset(pi.hProcess);
  core->pid = pi.dwProcessId;
  core->logFile = std::move(logFile);
  _core = core;
  _last = core;
  logf("startCore ok: pid=%lu exe=%s", static_cast<unsigned long>(pi.dwProcessId), program.c_str());

  std::string jobError;
  // A job failure is logged and the core keeps running outside any job. A replaced job belongs to
  // a core that has already exited or was stopped, and closing it ends whatever is left inside.
  HANDLE job = createKillOnCloseJob(pi.dwProcessId, jobError);
  if (job == nullptr) {
    logf("startCore: Job Object failed (orphan protection disabled): %s", jobError.c_str());
  } else {
    if (_job != nullptr) ::CloseHandle(_job);
    _job = job;
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);

  // A monitor is spawned only for a positive pid that differs from the one already watched, so
  // repeated starts from one owner share a single monitor.
  if (profile.ownerPid > 0 && profile.ownerPid != _ownerPid) {
    _ownerPid = profile.ownerPid;
    const auto owner = static_cast<DWORD>(profile.ownerPid);
    _tasks.spawn([this, owner] { monitorOwnerProcess(owner); });
  }
  if (!_tasks.spawn([this, core] { exitWaiter(core); })) {
    // Without a waiter the exit would never be noticed; do not leave a core nobody watches.
    core->terminate();
    // _last still holds the core, so killAll can still reach it. The failure is reported as out of
    // memory.
    _core.reset();
    return IpcResp::failure(id, "start_process:" + systemErrorText(ERROR_NOT_ENOUGH_MEMORY));
  }
  OrderedJson data;
  data["pid"] = pi.dwProcessId;
  return IpcResp::success(id, data);
}

// Runs on a task for the life of one core. exited is set before the log handle closes. _core and
// the job are cleared only while they still belong to this core, since a newer start may have
// replaced them. The adapter is rewarmed after 300 ms only when sleepFor returns true.
void WinCoreSupervisor::exitWaiter(std::shared_ptr<CoreProcess> core) {
  ::WaitForSingleObject(core->process.get(), INFINITE);
  core->exited = true;
  core->logFile.reset();
  {
    std::lock_guard lock(_mu);
    if (_core == core) {
      _core.reset();
      if (_job != nullptr) {
        ::CloseHandle(_job);
        _job = nullptr;
      }
    }
  }
  logf("startCore: Mihomo process exited pid=%lu", static_cast<unsigned long>(core->pid));
  if (_sleeper.sleepFor(std::chrono::milliseconds(300))) _adapter.rewarmAdapter();
}

// Terminates the core and waits up to stopWait while holding _mu, so other handlers block
// meanwhile. On a timeout the core is still forgotten and its job closed. The rewarm runs on a
// task, so the reply does not wait out the 500 ms.
IpcResp WinCoreSupervisor::handleStopCore(const std::string& id) {
  std::lock_guard lock(_mu);
  if (!runningLocked()) {
    logf("stopCore: core not running, nothing to stop");
    // A stop with no running core still succeeds; its data is the string not_running.
    return IpcResp::success(id, OrderedJson("not_running"));
  }
  const auto core = _core;
  core->terminate();
  if (::WaitForSingleObject(core->process.get(), static_cast<DWORD>(_options.stopWait.count())) !=
      WAIT_OBJECT_0)
    logf("stopCore: wait timeout, process may still be running");
  _core.reset();
  // Closing the last handle of the job ends every process still inside it.
  if (_job != nullptr) {
    ::CloseHandle(_job);
    _job = nullptr;
  }
  logf("stopCore ok: Mihomo process terminated");
  _tasks.spawn([this] {
    if (_sleeper.sleepFor(std::chrono::milliseconds(500))) _adapter.rewarmAdapter();
  });
  return IpcResp::success(id);
}

IpcResp WinCoreSupervisor::handleCleanup(const std::string& id) {
  std::lock_guard lock(_mu);
  // Held under _mu so that adapter cleanup never overlaps a start or a stop.
  return _adapter.handleCleanup(id);
}

void WinCoreSupervisor::stopForService() {
  std::lock_guard lock(_mu);
  // _last is left alone, so a later killAll can still reach this core.
  if (runningLocked()) _core->terminate();
  _core.reset();
}

void WinCoreSupervisor::killAll() {
  std::lock_guard lock(_mu);
  // The job is closed first, which ends the core and its children when the assignment succeeded.
  // Terminating _last then also covers a core that never got a job.
  if (_job != nullptr) {
    ::CloseHandle(_job);
    _job = nullptr;
  }
  if (_last) _last->terminate();
}

// Opens the owner with SYNCHRONIZE only and waits in steps of ownerWaitStep; a timeout just loops
// again. When the owner cannot be opened or a wait fails, _ownerPid is cleared only if it still
// names this pid, so a later start with the same pid spawns a fresh monitor.
void WinCoreSupervisor::monitorOwnerProcess(DWORD pid) {
  UniqueHandle owner(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!owner) {
    logf("monitor_owner: cannot open pid=%lu (%s), monitoring disabled", static_cast<unsigned long>(pid),
         lastErrorText().c_str());
    std::lock_guard lock(_mu);
    if (_ownerPid == pid) _ownerPid = 0;
    return;
  }
  logf("monitor_owner: watching miraxovpn.exe pid=%lu", static_cast<unsigned long>(pid));
  const HANDLE waits[2] = {owner.get(), _cancelEvent};
  for (;;) {
    // With a null _cancelEvent, only the owner handle is waited on, so index 1 never comes back.
    const DWORD r = ::WaitForMultipleObjects(_cancelEvent ? 2 : 1, waits, FALSE,
                                             static_cast<DWORD>(_options.ownerWaitStep.count()));
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) return;  // the service is stopping
    if (r == WAIT_FAILED) {
      // A wait that fails outright cannot tell anything: stop watching rather than spin.
      logf("monitor_owner: wait on pid=%lu failed (%s), monitoring disabled", static_cast<unsigned long>(pid),
           lastErrorText().c_str());
      std::lock_guard lock(_mu);
      if (_ownerPid == pid) _ownerPid = 0;
      return;
    }
  }
  logf("monitor_owner: owner pid=%lu has exited, stopping Mihomo core", static_cast<unsigned long>(pid));
  std::lock_guard lock(_mu);
  // A newer owner has its own monitor; this owner's exit must not take its core down.
  if (_ownerPid != pid) {
    logf("monitor_owner: pid=%lu is no longer the owner, nothing to stop", static_cast<unsigned long>(pid));
    return;
  }
  _ownerPid = 0;
  if (runningLocked()) {
    logf("monitor_owner: killing Mihomo pid=%lu due to owner exit", static_cast<unsigned long>(_core->pid));
    // Only terminates the core; the exit waiter then clears _core and the job.
    _core->terminate();
  } else {
    logf("monitor_owner: Mihomo not running, nothing to stop");
  }
}

// ---------------------------------------------------------------------------------------------

HANDLE createKillOnCloseJob(DWORD pid, std::string& error) {
  // Each failure closes the job before returning null, so the caller owns a handle only on
  // success.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    error = "CreateJobObject: " + lastErrorText();
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
    error = "SetInformationJobObject: " + lastErrorText();
    ::CloseHandle(job);
    return nullptr;
  }
  // AssignProcessToJobObject needs PROCESS_SET_QUOTA and PROCESS_TERMINATE. This handle closes on
  // return, while the job keeps the process.
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, pid));
  if (!process) {
    error = "OpenProcess(pid=" + std::to_string(pid) + "): " + lastErrorText();
    ::CloseHandle(job);
    return nullptr;
  }
  if (!::AssignProcessToJobObject(job, process.get())) {
    error = "AssignProcessToJobObject(pid=" + std::to_string(pid) + "): " + lastErrorText();
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Walks one snapshot of all processes and skips this helper. When onlyChildrenOf is non-zero, it
// also skips every process whose parent pid differs. A process that cannot be opened or terminated
// is logged and not counted. After any kill it pauses 500 ms before returning.
int killOrphanCorePIDs(Sleeper& sleeper, DWORD onlyChildrenOf) {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    logf("killOrphan: CreateToolhelp32Snapshot: %s", lastErrorText().c_str());
    return 0;
  }
  const DWORD self = ::GetCurrentProcessId();
  int killed = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self || (onlyChildrenOf != 0 && entry.th32ParentProcessID != onlyChildrenOf))
      continue;
    std::wstring name = entry.szExeFile;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    // Names were lowercased above, and rfind at position 0 tests for a prefix, so the match
    // ignores case.
    if (name.rfind(L"zurazozuror", 0) != 0 && name.rfind(L"mihomo", 0) != 0) continue;
    const auto pid = static_cast<unsigned long>(entry.th32ProcessID);
    logf("killOrphan: found orphan process name=%s pid=%lu, terminating", narrow(entry.szExeFile).c_str(),
         pid);
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (!process) {
      logf("killOrphan: OpenProcess pid=%lu err=%s", pid, lastErrorText().c_str());
      continue;
    }
    if (!::TerminateProcess(process.get(), 1)) {
      logf("killOrphan: TerminateProcess pid=%lu err=%s", pid, lastErrorText().c_str());
      continue;
    }
    ++killed;
  }
  if (killed > 0) {
    logf("killOrphan: terminated %d orphan core process(es)", killed);
    sleeper.sleepFor(std::chrono::milliseconds(500));
  }
  return killed;
}

// ---------------------------------------------------------------------------------------------

namespace {

// "\\server\share" of a UNC path, or "".
std::string uncRoot(const std::string& path) {
  if (path.size() < 5 || path[0] != '\\' || path[1] != '\\') return {};
  const auto serverEnd = path.find('\\', 2);
  if (serverEnd == std::string::npos || serverEnd == 2) return {};
  const auto shareEnd = path.find('\\', serverEnd + 1);
  const std::string root = path.substr(0, shareEnd);
  return root.size() > serverEnd + 1 ? root : std::string();
}

constexpr std::string_view kRedirector = "\\Device\\LanmanRedirector\\";

}  // namespace

std::string queryDosDevice(const std::string& drive) {
  wchar_t buffer[512] = {};
  const DWORD n = ::QueryDosDeviceW(widen(drive).c_str(), buffer, 512);
  // A failed query, including an answer longer than 512 wide characters, gives an empty string,
  // which callers treat as no device.
  return n == 0 ? std::string() : narrow(buffer);
}

// Only a path with a drive letter is rewritten; UNC and relative paths come back unchanged. When
// the helper runs from a share, every drive path is mapped onto that share's root, whatever its
// letter. Example: C:\cfg\a.yaml with selfPath \\srv\apps\helper.exe becomes
// \\srv\apps\cfg\a.yaml.
std::string resolveNetworkPath(const std::string& path, const std::string& selfPath,
                               const std::function<std::string(const std::string&)>& queryDevice) {
  if (path.size() < 2 || path[1] != ':') return path;
  const std::string rest = path.substr(2);
  if (const std::string root = uncRoot(selfPath); !root.empty()) {
    const std::string out = root + rest;
    logf("resolveNetworkPath: %s → %s (via exe UNC root %s)", path.c_str(), out.c_str(), root.c_str());
    return out;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  const std::string device = queryDevice(std::string(1, letter) + ":");
  if (device.empty()) return path;
  // A drive whose device is not the network redirector keeps the path as given.
  if (device.compare(0, kRedirector.size(), kRedirector) != 0) {
    logf("resolveNetworkPath: %s device=%s (not LanmanRedirector, skipping)", path.c_str(), device.c_str());
    return path;
  }
  std::string share = device.substr(kRedirector.size());
  if (!share.empty() && share[0] == ';') {
    // ";Z:0000000000012345\server\share"
    const auto slash = share.find('\\');
    if (slash == std::string::npos) return path;
    // Everything up to the first backslash is dropped, leaving server\share.
    share = share.substr(slash + 1);
  }
  // Example: a device naming srv\share turns Z:\x.yaml into \\srv\share\x.yaml.
  const std::string out = "\\\\" + share + rest;
  logf("resolveNetworkPath: %s → %s (via QueryDosDevice)", path.c_str(), out.c_str());
  return out;
}

std::string resolveNetworkPath(const std::string& path) {
  // Computed once on first use. If the executable path cannot be read, it is empty, uncRoot finds
  // nothing and only the device lookup applies.
  static const std::string self = [] {
    std::string error;
    return selfExecutablePath(error);
  }();
  return resolveNetworkPath(path, self, queryDosDevice);
}

}  // namespace miraxo::tun
